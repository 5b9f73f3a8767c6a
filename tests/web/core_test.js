// The WebAssembly core against the native tool, under node: on every image
// of the builder's corpus, melsep.cut must give the native cut's files byte
// for byte, its --json object, its warnings, and its refusals.
//   node core_test.js MELSEP_JS NATIVE_MELSEP MAKE_CORPUS
'use strict';
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');

const [coreScript, native, makeCorpus] =
  process.argv.slice(2).map((file) => path.resolve(file));
const melsep = require(coreScript);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'melsep-web-core-'));
const corpus = path.join(work, 'corpus');
fs.mkdirSync(corpus);
execFileSync(makeCorpus, [corpus], { stdio: 'ignore' });
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// The native cut into a folder of its own: status, listing, messages, files.
function nativeCut(image, args) {
  const folder = fs.mkdtempSync(path.join(work, 'native-'));
  const run = spawnSync(native, ['--json', ...args, '--', image],
                        { cwd: folder, encoding: 'buffer' });
  const stdout = run.stdout.toString('utf8');
  const files = fs.readdirSync(folder).sort().map((name) => ({
    name, bytes: new Uint8Array(fs.readFileSync(path.join(folder, name))),
  }));
  return {
    status: run.status,
    listing: stdout.length > 0 ? JSON.parse(stdout) : null,
    messages: run.stderr.toString('utf8').split('\n').filter((line) =>
      line.length > 0 && !line.includes(': warning: ')),
    files,
  };
}

async function webCut(image, options) {
  const bytes = new Uint8Array(fs.readFileSync(image));
  try {
    const result = await melsep.cut(bytes, { name: image, ...options });
    return { status: 0, ...result };
  } catch (error) {
    return { status: 1, error, listing: error.listing ?? null, files: [] };
  }
}

function sameFiles(web, expected) {
  const sorted = [...web].sort((a, b) => (a.name < b.name ? -1 : 1));
  assert.deepEqual(sorted.map((f) => f.name), expected.map((f) => f.name));
  sorted.forEach((file, k) => {
    assert.ok(Buffer.from(file.bytes).equals(Buffer.from(expected[k].bytes)),
              `${file.name} differs`);
  });
}

test('the core loads', async () => {
  await melsep.ready;
});

const images = fs.readdirSync(corpus).sort();
for (const name of images) {
  const image = path.join(corpus, name);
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
      assert.deepEqual(web.listing, expected.listing);
      if (expected.status === 0) {
        sameFiles(web.files, expected.files);
      } else {
        assert.equal(web.error.message, expected.messages.join('\n'));
        assert.deepEqual(expected.files, []);
      }
    });
  }
}

test('a disk the file does not hold is refused in the native words', async () => {
  const image = path.join(corpus, 'two-disks.d88');
  for (const disk of [0, 3]) {
    const expected = nativeCut(image, ['-d', String(disk)]);
    const web = await webCut(image, { disk });
    assert.equal(web.status, 1);
    assert.equal(web.error.message, expected.messages.join('\n'));
  }
});

test('a cut after a longer one holds only its own files', async () => {
  await webCut(path.join(corpus, 'sample.d88'), {});
  const smaller = path.join(corpus, 'smaller.d88');
  sameFiles((await webCut(smaller, {})).files, nativeCut(smaller, []).files);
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
});
