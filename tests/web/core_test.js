// The WebAssembly core against the native tool, under node: on every image
// of the builder's corpus, melsep.cut must give the native cut's files byte
// for byte, its --json object, its warnings, and its refusals.
//   node core_test.js MELSEP_JS NATIVE_MELSEP MAKE_CORPUS
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { spawnSync } = require('node:child_process');
const { nativeSide, sameFiles } = require('./native.js');

const [coreScript, native, makeCorpus] =
  process.argv.slice(2).map((file) => path.resolve(file));
const melsep = require(coreScript);
const side = nativeSide(native, makeCorpus, 'melsep-web-core-');
test.after(side.remove);

// The native cut with --json: status, listing, the messages that are not
// warnings (the listing holds those), files.
function nativeCut(image, args) {
  const run = side.cut(image, ['--json', ...args]);
  return {
    status: run.status,
    listing: run.stdout.length > 0 ? JSON.parse(run.stdout) : null,
    json: run.stdout.length > 0 ? run.stdout : null,
    messages: run.stderr.split('\n').filter((line) =>
      line.length > 0 && !line.includes(': warning: ')),
    files: run.files,
  };
}

async function webCut(image, options) {
  const bytes = new Uint8Array(fs.readFileSync(image));
  try {
    const result = await melsep.cut(bytes, { name: image, ...options });
    return { status: 0, ...result };
  } catch (error) {
    return { status: 1, error, listing: error.listing ?? null, json: error.json ?? null,
             outcome: error.outcome ?? 'failed', files: [] };
  }
}

// The web's list of files against the native folder: no name twice.
function sameAsNative(web, expected) {
  assert.equal(web.length, Object.keys(expected).length);
  sameFiles(Object.fromEntries(web.map((file) => [file.name, file.bytes])),
            expected);
}

test('the core loads', async () => {
  await melsep.ready;
});

const images = fs.readdirSync(side.corpus).sort();
for (const name of images) {
  const image = side.image(name);
  // Every other disk too, where the file holds several.
  const cases = [[[], {}]];
  if (name === 'two-disks.d88' || name === 'seventy.d88') {
    cases.push([['-d', '2'], { disk: 2 }]);
  }
  for (const [args, options] of cases) {
    test(`${name} ${args.join(' ')}`, async () => {
      const expected = nativeCut(image, args);
      const web = await webCut(image, options);
      assert.equal(web.status, expected.status);
      // What the core said of each message is its text, here in English.
      for (const message of web.listing?.messages ?? []) {
        assert.equal(message.said, message.text);
        delete message.said;
      }
      assert.deepEqual(web.listing, expected.listing);
      assert.equal(web.json, expected.json);
      if (expected.status === 0) {
        sameAsNative(web.files, expected.files);
      } else {
        assert.equal(web.error.message, expected.messages.join('\n'));
        assert.deepEqual(expected.files, {});
      }
    });
  }
}

// The command line's lines under a Japanese locale, each message's text
// after "melsep: IMAGE: " and the word of its kind.
function japaneseLines(image, args) {
  const run = side.cut(image, args, { LANGUAGE: 'ja', LC_ALL: 'C.UTF-8' });
  const prefix = `melsep: ${image}: `;
  return run.stderr.split('\n').filter((line) => line.startsWith(prefix))
    .map((line) => line.slice(prefix.length).replace(/^(warning|note): /, ''));
}

test('in Japanese, every message of every image reads as the command line says it',
  async () => {
    await melsep.ready;
    const codes = new Set();
    melsep.language('ja');
    try {
      for (const name of images) {
        const image = side.image(name);
        const web = await webCut(image, {});
        const told = web.listing?.messages ?? web.error.messages;
        // A refusal is told alone; notes on the repeats of a file's disks
        // are for a listing; the rest are told.
        const refused = told.some((message) => message.kind === 'error');
        const said = told.filter((message) => (refused
          ? message.kind === 'error'
          : !message.code.startsWith('disk-size-')));
        assert.deepEqual(said.map((message) => message.said),
                         japaneseLines(image, []), name);
        said.forEach((message) => codes.add(message.code));
      }
    } finally {
      melsep.language('en');
    }
    console.log(`# compared in Japanese: ${[...codes].sort().join(', ')}`);
    for (const code of ['run-short', 'sector-doubtful', 'other-disks',
                        'not-this-disk', 'no-d88-disk']) {
      assert.ok(codes.has(code), code);
    }
  });

test('a disk the file does not hold is refused in the native words', async () => {
  const image = side.image('two-disks.d88');
  for (const disk of [0, 3]) {
    const expected = nativeCut(image, ['-d', String(disk)]);
    const web = await webCut(image, { disk });
    assert.equal(web.status, 1);
    assert.equal(web.error.message, expected.messages.join('\n'));
  }
});

test('a cut after a longer one holds only its own files', async () => {
  await webCut(side.image('sample.d88'), {});
  const smaller = side.image('smaller.d88');
  sameAsNative((await webCut(smaller, {})).files, nativeCut(smaller, []).files);
});

test('what is not an image or a disk number is a TypeError', async () => {
  const cases = [
    [[1, 2, 3], {}],
    ['D88', {}],
    [new Uint8Array(4), { disk: 1.5 }],
    [new Uint8Array(4), { disk: -1 }],
    [new Uint8Array(4), { disk: '2' }],
  ];
  for (const [bytes, options] of cases) {
    await assert.rejects(melsep.cut(bytes, options), TypeError);
  }
  assert.throws(() => melsep.summary(['cut', 'lost']), TypeError);
});

test('the outcomes of every image, summed up, are the batch\'s summary of them', async () => {
  await melsep.ready;
  const outcomes = [];
  for (const name of images) {
    outcomes.push((await webCut(side.image(name), {})).outcome);
  }
  const batch = side.cut(side.corpus, ['-b', '-C', path.join(side.work, 'batch-all')]);
  const line = batch.stderr.trim().split('\n').at(-1);
  assert.equal(`melsep: ${melsep.summary(outcomes)}`, line);
  assert.ok(outcomes.includes('warned') && outcomes.includes('refused'), line);
});

test('a record\'s blocks are told; the driver has none', async () => {
  const { files } = await melsep.cut(new Uint8Array(fs.readFileSync(side.image('sample.d88'))));
  assert.deepEqual(files.map((file) => file.record),
    files.map((file) => (file.name === 'DRIVER' ? null : { block: 128, continuationAt: 127 })));
});

test('the folders of several images are a batch\'s, whatever the case', async () => {
  await melsep.ready;
  assert.deepEqual(
    melsep.folders(['a.d88', 'A.D77', '\u00c4.d88', '\u00e4.d88', '...d88',
                    '..d88', 'MUS00.d88']),
    ['a', 'A-2', '\u00c4', '\u00e4-2', '...d88', '..d88', 'MUS00']);
});

// The native put of `files` into a copy of `image`: its status, its
// messages that are not warnings, and the new image.
function nativePut(image, files, args = []) {
  const folder = fs.mkdtempSync(path.join(side.work, 'put-'));
  for (const [name, bytes] of Object.entries(files)) {
    fs.writeFileSync(path.join(folder, name), bytes);
  }
  const copy = path.join(folder, 'image.d88');
  fs.copyFileSync(image, copy);
  const run = spawnSync(native, ['-p', ...args, '--', 'image.d88'], { cwd: folder });
  return {
    status: run.status,
    messages: run.stderr.toString('utf8').split('\n').filter((line) =>
      line.length > 0 && !line.includes(': warning: ')),
    image: new Uint8Array(fs.readFileSync(copy)),
  };
}

test('every image\'s cut, put back by the core, is what the native put gives', async () => {
  await melsep.ready;
  let put = 0;
  for (const name of images) {
    const image = side.image(name);
    const bytes = new Uint8Array(fs.readFileSync(image));
    const cut = nativeCut(image, []);
    if (cut.status !== 0) {
      continue;
    }
    // An edit of the driver's first byte, which is no record's.
    cut.files.DRIVER[0] ^= 0x5a;
    const expected = nativePut(image, cut.files);
    const files = Object.entries(cut.files).map(([file, data]) => ({ name: file, bytes: data }));
    try {
      const web = await melsep.put(bytes, files, { name: 'image.d88' });
      assert.equal(expected.status, 0, name);
      assert.ok(Buffer.from(web.image).equals(Buffer.from(expected.image)), name);
      assert.equal(web.listing.written, true);
      put += 1;
    } catch (error) {
      assert.equal(expected.status, 1, `${name}: ${error.message}`);
      assert.equal(error.message, expected.messages.join('\n'), name);
      assert.ok(Buffer.from(expected.image).equals(Buffer.from(bytes)), name);
    }
  }
  assert.ok(put > 0);
});

test('what a put is handed that is no list of files is a TypeError', async () => {
  for (const files of [null, [{ name: 'DRIVER' }], [{ name: 1, bytes: new Uint8Array(1) }]]) {
    await assert.rejects(melsep.put(new Uint8Array(4), files), TypeError);
  }
});

// A file given twice is refused as a put refuses, with its code, where it
// once ran out of memory; a name that is nearly one a put reads refuses
// it as the native put does; and the core says which names a put reads.
test('a name given twice, or nearly one a put reads, refuses the put', async () => {
  await melsep.ready;
  const image = side.image('sample.d88');
  const bytes = new Uint8Array(fs.readFileSync(image));
  const cut = nativeCut(image, []);
  assert.equal(cut.status, 0);
  const files = Object.entries(cut.files).map(([file, data]) => ({ name: file, bytes: data }));
  const twice = await melsep.put(bytes, [...files, files[1]], { name: 'image.d88' })
    .then(() => null, (error) => error);
  assert.ok(twice, 'a file given twice was put');
  assert.equal(twice.message, `melsep: ${files[1].name}: given twice: give each file once`);
  assert.deepEqual(twice.messages.map((message) => message.code), ['file-given-twice']);
  assert.equal(twice.listing.written, false);

  const renamed = { ...cut.files, mus06: cut.files.MUS06 };
  delete renamed.MUS06;
  const expected = nativePut(image, renamed);
  assert.equal(expected.status, 1);
  const misnamed = await melsep.put(bytes,
    Object.entries(renamed).map(([file, data]) => ({ name: file, bytes: data })),
    { name: 'image.d88' }).then(() => null, (error) => error);
  assert.ok(misnamed, 'mus06 was put');
  assert.equal(misnamed.message, expected.messages.join('\n'));
  assert.deepEqual(misnamed.messages.map((message) => message.code),
    ['misnamed-file', 'put-refused']);

  assert.deepEqual(['DRIVER', 'MUS07', 'driver', 'MUS7', 'MUS01 (1)', 'MUS01.hex', 'notes.txt']
    .map((name) => melsep.role(name)),
  ['driver', 'music', 'misnamed', 'misnamed', 'ignored', 'ignored', 'ignored']);
});
