// The page as a person uses it, in the system's Chromium (playwright-core,
// which downloads no browser of its own): opened from file://, given images
// through the file input and from the keyboard, its listing read, its zips
// and listings downloaded and compared with the native cut, in English and
// Japanese, with no request leaving the page; and every state of it held
// to axe-core's rules, light and dark, wide and narrow. Saves its
// screenshots in screenshots/ beside the page.
//   node page_test.js WEB_DIR NATIVE_MELSEP MAKE_CORPUS
// The browser: $MELSEP_CHROMIUM, else chromium on PATH.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const test = require('node:test');
const zlib = require('node:zlib');
const { chromium } = require('playwright-core');
const { AxeBuilder } = require('@axe-core/playwright');
const { unzipSync } = require('fflate');
const { spawnSync } = require('node:child_process');
const { nativeSide, sameFiles } = require('./native.js');

const [web, native, makeCorpus] =
  process.argv.slice(2).map((file) => path.resolve(file));
const pageUrl = pathToFileURL(path.join(web, 'index.html')).href;
const side = nativeSide(native, makeCorpus, 'melsep-web-page-');
const { work, image } = side;
// A file that is no disk image, as one may be given by mistake.
const notes = path.join(work, 'notes.d88');
fs.writeFileSync(notes, 'not a disk image at all\n'.repeat(40));

function findChromium() {
  if (process.env.MELSEP_CHROMIUM) {
    return process.env.MELSEP_CHROMIUM;
  }
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(folder, name);
      if (fs.existsSync(candidate)) {
        return candidate;
      }
    }
  }
  throw new Error('no chromium on PATH; set MELSEP_CHROMIUM');
}

// The native cut: its files, and what it told of the image, each line
// after "melsep: FILE: " and a warning's word.
function nativeCut(file, args = [], environment = {}) {
  const run = side.cut(file, args, environment);
  const prefix = `melsep: ${file}: `;
  const told = run.stderr.split('\n').filter((line) => line.startsWith(prefix))
    .map((line) => line.slice(prefix.length));
  return {
    status: run.status,
    files: run.files,
    reasons: told.filter((line) => !/^(warning|note): /.test(line)),
    warnings: told.filter((line) => line.startsWith('warning: '))
      .map((line) => line.slice('warning: '.length)),
  };
}
const japanese = { LANGUAGE: 'ja', LC_ALL: 'C.UTF-8' };

// The files of several cuts as one zip of a folder each holds them.
function inFolders(cuts) {
  const files = {};
  for (const [stem, cut] of Object.entries(cuts)) {
    for (const [name, bytes] of Object.entries(cut.files)) {
      files[`${stem}/${name}`] = bytes;
    }
  }
  return files;
}

let browser;
const requests = [];

async function openPage(locale, { colorScheme = 'light', width = 1000, height = 900 } = {}) {
  const context = await browser.newContext({
    acceptDownloads: true, locale, colorScheme, viewport: { width, height },
  });
  const page = await context.newPage();
  page.on('request', (request) => requests.push(request.url()));
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      problems.push(message.text());
    }
  });
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready]');
  return { page, problems };
}

async function download(page, selector) {
  const [saved] = await Promise.all([
    page.waitForEvent('download'),
    page.click(selector),
  ]);
  const file = path.join(work, `download-${requests.length}-${saved.suggestedFilename()}`);
  await saved.saveAs(file);
  return { name: saved.suggestedFilename(), bytes: fs.readFileSync(file) };
}

test.before(async () => {
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run', '--disable-quic'],
  });
});
test.after(async () => {
  await browser?.close();
  side.remove();
});

test('the sample: its listing, its zip equal to the native cut', async () => {
  const { page, problems } = await openPage('en-US');
  await page.setInputFiles('#files', image('sample.d88'));
  await page.waitForSelector('.image a.zip');
  const runs = await page.$$eval('#body-0 [aria-labelledby^="runs-"] tbody tr',
    (rows) => rows.map((row) => row.innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(runs, [
    'driver C1 H1 R1 7168 bytes complete',
    'music 1 C17 H1 R2 10240 bytes complete',
    'music 2 C29 H0 R3 512 bytes complete',
    'music 3 C34 H0 R4 1536 bytes complete',
  ]);
  const expected = nativeCut(image('sample.d88'));
  const listed = await page.$$eval('#body-0 [aria-labelledby^="files-"] tbody tr:not(.sums-row)',
    (rows) => rows.map((row) => row.cells[0].textContent + ' ' +
      row.cells[1].textContent.replace('\u00a0', ' ')));
  assert.deepEqual(listed, Object.keys(expected.files).sort().map((name) =>
    `${name} ${expected.files[name].length} bytes`));
  assert.equal(await page.$$eval('.warnings', (lists) => lists.length), 0);
  const zip = await download(page, '.image a.zip');
  assert.equal(zip.name, 'sample.zip');
  sameFiles(unzipSync(new Uint8Array(zip.bytes)), expected.files);
  // One file alone, from its own link.
  const driver = await download(page, '.image a[download="DRIVER"]');
  assert.ok(driver.bytes.equals(Buffer.from(expected.files.DRIVER)));
  // The listing, as --json tells of the same cut.
  const listing = await download(page, '.image a.json');
  assert.equal(listing.name, 'sample.json');
  const native = JSON.parse(side.cut(image('sample.d88'), ['--json']).stdout);
  const saved = JSON.parse(listing.bytes.toString('utf8'));
  assert.equal(saved.image, 'sample.d88');
  for (const object of [native, saved]) {
    delete object.image;
    delete object.imageHex;
  }
  assert.deepEqual(saved, native);
  assert.deepEqual(problems, []);
});

test('several images: disks to choose, a refusal, one zip with a folder each',
  async () => {
    const { page } = await openPage('en-US');
    await page.setInputFiles('#files',
      [image('two-disks.d88'), image('doubtful.d88'), notes]);
    await page.waitForSelector('.image:nth-of-type(3)');
    const cards = page.locator('.image');
    // The wrong file says what the command line says, once.
    const refusal = nativeCut(notes);
    assert.equal(refusal.status, 1);
    assert.equal(await cards.nth(2).locator('.error').textContent(),
                 refusal.reasons.join('\n'));
    assert.equal(await cards.nth(2).locator('a.zip').count(), 0);
    // Nothing drawn of a disk from bytes that are not one.
    assert.equal(await cards.nth(2).locator('table, .warnings').count(), 0);
    // The warnings, each the command line's.
    assert.deepEqual(await cards.nth(1).locator('.warnings li').allTextContents(),
                     nativeCut(image('doubtful.d88')).warnings);
    // The other disk is the page's to offer.
    assert.deepEqual(await cards.nth(0).locator('.notes li').allTextContents(),
                     ['This file holds 2 disks: choose another above.']);
    // The second disk, chosen.
    await cards.nth(0).locator('select').selectOption('2');
    await page.waitForFunction(() => document.querySelector(
      '.image tbody tr:nth-child(2) td').textContent === '2 \u2713 cut');
    const all = await download(page, '#zip-all');
    const files = unzipSync(new Uint8Array(all.bytes));
    sameFiles(files, inFolders({
      'two-disks': nativeCut(image('two-disks.d88'), ['-d', '2']),
      'doubtful': nativeCut(image('doubtful.d88')),
    }));
  });

test('the keyboard alone: choose, change disk, look inside, download, fold, clear',
  async () => {
    const { page } = await openPage('en-US');
    // Asked for first: the browser takes a moment to hand choosers over.
    const chosen = page.waitForEvent('filechooser');
    await page.keyboard.press('Tab');  // the skip link to the put
    await page.keyboard.press('Tab');  // the language switch
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'choose');
    await page.keyboard.press('Enter');
    const chooser = await chosen;
    await chooser.setFiles(image('two-disks.d88'));
    await page.waitForSelector('.image a.zip');
    const focused = () => page.evaluate(() => document.activeElement.id);
    // A control the redraw makes anew keeps the focus.
    await page.focus('#disk-0');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.querySelector(
      '.image tbody tr:nth-child(2) td .cut') !== null);
    assert.equal(await focused(), 'disk-0');
    // From there on by Tab alone: to MUS00's view, which Enter opens.
    for (let presses = 0; await focused() !== 'look-0-1'; ++presses) {
      assert.ok(presses < 40, 'Tab never reached the view of MUS00');
      await page.keyboard.press('Tab');
    }
    assert.equal(await page.locator('.inside').count(), 0);
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('#look-0-1', 'aria-expanded'), 'true');
    assert.equal(await page.locator('#bytes-0-1').count(), 1);
    await page.keyboard.press('Tab');
    const [saved] = await Promise.all([page.waitForEvent('download'),
      page.keyboard.press('Enter')]);
    assert.equal(saved.suggestedFilename(), 'MUS00');
    const expected = nativeCut(image('two-disks.d88'), ['-d', '2']);
    assert.ok(fs.readFileSync(await saved.path()).equals(Buffer.from(expected.files.MUS00)));
    await page.focus('#fold-0');
    await page.keyboard.press('Enter');
    assert.equal(await page.isHidden('#body-0'), true);
    await page.focus('#clear');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('.image').count(), 0);
    assert.equal(await focused(), 'choose');
  });

test('a record opened into its bytes: its lead word and continuation bytes marked',
  async () => {
    const { page } = await openPage('en-US');
    await page.setInputFiles('#files', image('sample.d88'));
    await page.waitForSelector('.image a.zip');
    const files = nativeCut(image('sample.d88')).files;
    // The longest record, of several blocks; the view is made when opened.
    const names = Object.keys(files).filter((name) => name !== 'DRIVER');
    const longest = names.reduce((a, b) => (files[b].length > files[a].length ? b : a));
    const bytes = files[longest];
    assert.ok(bytes.length >= 3 * 128);
    assert.equal(await page.locator('.inside').count(), 0);
    await page.click(`button[aria-label="Look inside ${longest} of sample.d88"]`);
    const view = page.locator('.inside');
    const marks = await view.locator('pre mark').evaluateAll((nodes) =>
      nodes.map((node) => [node.className, node.textContent]));
    const hex = (n) => n.toString(16).toUpperCase().padStart(2, '0');
    const blocks = bytes.length / 128;
    assert.deepEqual(marks, [
      ['lead', hex(bytes[0])], ['lead', hex(bytes[1])],
      ...Array.from({ length: blocks }, (_, k) =>
        [k + 1 < blocks ? 'more' : 'end', hex(bytes[k * 128 + 127])]),
    ]);
    assert.equal(marks.at(-1)[1], '00');
    // Each line: its offset, sixteen bytes, their ASCII.
    const lines = (await view.locator('pre').allTextContents()).join('').split('\n')
      .filter((line) => line !== '');
    assert.equal(lines.length, bytes.length / 16);
    const last = bytes.slice(-16);
    assert.equal(lines.at(-1), (bytes.length - 16).toString(16).toUpperCase().padStart(4, '0') +
      '  ' + [...last].map((byte) => hex(byte) + ' ').join('') + ' ' +
      [...last].map((byte) => (byte >= 0x20 && byte < 0x7f ? String.fromCharCode(byte) : '.')).join(''));
    // The driver is bytes alone.
    await page.click('button[aria-label="Look inside DRIVER of sample.d88"]');
    assert.equal(await page.locator('#bytes-0-0 mark').count(), 0);
  });

test('the summary counts what the cards show, in the batch\'s words', async () => {
  const { page } = await openPage('en-US');
  // A file the browser cannot read fails as a missing one does in a batch.
  await page.evaluate(() => {
    const read = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () {
      return this.name === 'gone.d88'
        ? Promise.reject(new DOMException('The file could not be read', 'NotReadableError'))
        : read.call(this);
    };
  });
  const gone = path.join(work, 'gone.d88');
  fs.writeFileSync(gone, '');
  const mix = [image('sample.d88'), image('doubtful.d88'), notes, gone, image('two-disks.d88')];
  await page.setInputFiles('#files', mix);
  await page.waitForSelector('.image:nth-of-type(5)');
  const outcomes = await page.$$eval('.image', (cards) =>
    cards.map((card) => card.getAttribute('data-outcome')));
  assert.deepEqual(outcomes, ['cut', 'warned', 'refused', 'failed', 'cut']);
  fs.rmSync(gone);
  const batch = side.cut(mix[0], ['-b', '-C', path.join(work, 'batch-out'), ...mix.slice(1)]);
  const line = batch.stderr.trim().split('\n').at(-1);
  assert.equal(`melsep: ${await page.textContent('#summary')}`, line);
  assert.equal(line, 'melsep: 5 images: 3 cut (1 with warnings), 1 not this kind of disk, 1 failed');
  await page.click('#clear');
  assert.equal(await page.textContent('#summary'), '');
  assert.equal(await page.isHidden('#list-actions'), true);
});

test('Japanese from the browser\'s language: the command line\'s words, and English at the switch',
  async () => {
    const { page } = await openPage('ja-JP');
    assert.equal(await page.getAttribute('html', 'lang'), 'ja');
    await page.setInputFiles('#files', [image('doubtful.d88'), image('header-only.d88')]);
    await page.waitForSelector('.image:nth-of-type(2) .error');
    assert.match(await page.textContent('.private'), /このコンピューターの外には何も送りません/);
    const cards = page.locator('.image');
    // Every warning and refusal word for word as the command line says it
    // under a Japanese locale.
    const doubtful = nativeCut(image('doubtful.d88'), [], japanese);
    const warnings = await cards.nth(0).locator('.warnings li').allTextContents();
    assert.equal(warnings.length, 6);
    assert.deepEqual(warnings, doubtful.warnings);
    assert.equal(await cards.nth(1).locator('.error').textContent(),
                 nativeCut(image('header-only.d88'), [], japanese).reasons.join('\n'));
    // No English word in a Japanese sentence or label, but names: C/H/R,
    // files, formats and melsep's own.
    await cards.nth(0).locator('button.look').nth(1).click();
    const sentences = await page.locator(
      'h3, th, main button, label, .private, .quiet, .error, .warnings li, .notes li, ' +
      '.outcome, #summary, .told summary, .inside p, [aria-labelledby^="runs-"] td, ' +
      '[aria-labelledby^="files-"] tr:not(.inside-row) td, a, footer').allInnerTexts();
    const names = await page.$$eval('[aria-label]', (nodes) =>
      nodes.map((node) => node.getAttribute('aria-label')));
    sentences.push(...names);
    for (const text of sentences) {
      const words = text.replace(/\b(?:[CHR]\d+|0x[0-9A-F]+|[0-9a-f]{8,}|[\w-]+\.(?:d88|zip|json|dat)|DRIVER|MUS\d+|SHA256SUMS)\b/g, '')
        .match(/[A-Za-z]{2,}/g) ?? [];
      assert.deepEqual(words.filter((word) =>
        !['melsep', 'CRC', 'ID', 'D88', 'WebAssembly', 'zip', 'MiB', 'SHA'].includes(word)), [], text);
    }
    await page.click('#language');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    await page.waitForFunction(() =>
      document.querySelector('.image h3').textContent === 'Disks');
    assert.deepEqual(await cards.nth(0).locator('.warnings li').allTextContents(),
                     nativeCut(image('doubtful.d88')).warnings);
  });

test('images dropped on the page, in Japanese: the zip of both, disk 2 chosen',
  async () => {
    const { page } = await openPage('ja-JP');
    const dropped = await page.evaluateHandle((files) => {
      const transfer = new DataTransfer();
      for (const [name, bytes] of files) {
        transfer.items.add(new File([new Uint8Array(bytes)], name));
      }
      return transfer;
    }, ['sample.d88', 'two-disks.d88'].map((name) =>
      [name, [...fs.readFileSync(image(name))]]));
    await page.dispatchEvent('#drop', 'drop', { dataTransfer: dropped });
    await page.waitForSelector('.image:nth-of-type(2) a.zip');
    assert.equal(await page.textContent('#zip-all'),
                 'すべてのイメージのファイルをダウンロード (zip)');
    await page.locator('.image').nth(1).locator('select').selectOption('2');
    await page.waitForFunction(() => document.querySelectorAll('.image')[1]
      .querySelector('tbody tr:nth-child(2) td .cut') !== null);
    const files = unzipSync(new Uint8Array((await download(page, '#zip-all')).bytes));
    sameFiles(files, inFolders({
      'sample': nativeCut(image('sample.d88')),
      'two-disks': nativeCut(image('two-disks.d88'), ['-d', '2']),
    }));
  });

test('each file shows its CRC-32 and SHA-256, and the catalogue is the command line\'s',
  async () => {
    const { page, problems } = await openPage('en-US');
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    const names = ['sample.d88', 'two-disks.d88'];
    const dropped = await page.evaluateHandle((files) => {
      const transfer = new DataTransfer();
      for (const [name, bytes] of files) {
        transfer.items.add(new File([new Uint8Array(bytes)], name));
      }
      return transfer;
    }, names.map((name) => [name, [...fs.readFileSync(image(name))]]));
    await page.dispatchEvent('#drop', 'drop', { dataTransfer: dropped });
    await page.waitForSelector('.image:nth-of-type(2) a.zip');
    // In the corpus's folder, where a batch names the images as the page does.
    const commandLine = (args) => spawnSync(native, args,
      { cwd: path.dirname(image('sample.d88')) }).stdout.toString('utf8');
    const listed = JSON.parse(commandLine(['-l', '--json', 'sample.d88']));
    assert.deepEqual(await page.locator('.image').nth(0).locator('.sums-row code')
      .allTextContents(), listed.files.flatMap((file) => [file.crc32, file.sha256]));
    // A file's sum, and an image's manifest as sha256sum -c reads it.
    await page.locator('.image').nth(0).locator('button.copy').first().click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
                 listed.files[0].sha256);
    await page.locator('.image').nth(0).getByText('Copy the manifest (SHA-256)').click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
                 commandLine(['-l', '--sums=sha256', 'sample.d88']));
    // Beside the zip of them all: the manifest of its paths, and the
    // datafile, each the command line's (but the day it is of).
    const sums = await download(page, '#sums-all');
    assert.equal(sums.name, 'SHA256SUMS');
    assert.equal(sums.bytes.toString('utf8'),
                 commandLine(['-l', '-b', '--sums=sha256', ...names]));
    const dat = await download(page, '#dat-all');
    assert.equal(dat.name, 'melsep.dat');
    const day = (text) => text.replace(/<version>\d{8}<\/version>/, '<version/>');
    assert.equal(day(dat.bytes.toString('utf8')),
                 day(commandLine(['-l', '-b', '--dat=-', ...names])));
    assert.deepEqual(problems, []);
  });

test('the time from choosing the sample to its listing (a figure, not a limit)',
  async () => {
    const { page } = await openPage('en-US');
    const times = [];
    for (let run = 0; run < 21; ++run) {
      await page.reload();
      await page.waitForSelector('body[data-ready]');
      const start = process.hrtime.bigint();
      await page.setInputFiles('#files', image('sample.d88'));
      await page.waitForSelector('.image a.zip');
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    times.sort((a, b) => a - b);
    console.log(`# sample to listing: median ${times[10].toFixed(1)} ms, ` +
                `quartiles ${times[5].toFixed(1)} and ${times[15].toFixed(1)}, ` +
                `range ${times[0].toFixed(1)} to ${times[20].toFixed(1)} ms over 21 runs`);
  });

// Every state of the page, in each language, scheme and width, by
// The sample's cut into a folder of its own, with MUS01 edited as a hex
// tool would: its paths, and the native put's new image from them.
function editedCut() {
  const folder = fs.mkdtempSync(path.join(work, 'edited-'));
  const { files } = nativeCut(image('sample.d88'));
  files.MUS01[5] ^= 0x5a;
  const paths = Object.keys(files).sort().map((name) => {
    fs.writeFileSync(path.join(folder, name), files[name]);
    return path.join(folder, name);
  });
  const copy = path.join(folder, 'sample.d88');
  fs.copyFileSync(image('sample.d88'), copy);
  const run = spawnSync(native, ['-p', '-o', 'new.d88', '--', 'sample.d88'], { cwd: folder });
  assert.equal(run.status, 0, run.stderr.toString());
  return { paths: [copy, ...paths], put: fs.readFileSync(path.join(folder, 'new.d88')) };
}

test('files put back: the new image as the native put gives it, a refusal told', async () => {
  const { page, problems } = await openPage('en-US');
  const edited = editedCut();
  await page.setInputFiles('#put-files', edited.paths);
  await page.waitForSelector('#put-result a.download');
  assert.match(await page.textContent('#put-result'),
    /sample\.d88: 8 files put back; sectors changed: 1\./);
  const saved = await download(page, '#put-result a.download');
  assert.equal(saved.name, 'sample.d88');
  assert.ok(saved.bytes.equals(edited.put));
  // A browser's second download of a file is left out, and the page says
  // so; a name nearly one of a put's refuses it, as the native put does.
  const folder = path.dirname(edited.paths[1]);
  const again = path.join(folder, 'MUS01 (1)');
  fs.copyFileSync(path.join(folder, 'MUS01'), again);
  await page.setInputFiles('#put-files', [...edited.paths, again]);
  await page.waitForSelector('#put-result a.download');
  assert.match(await page.textContent('#put-result'),
    /8 files put back.*Left out, as a put reads no file of these names.*MUS01 \(1\)/);
  const lower = path.join(folder, 'mus06');
  fs.renameSync(path.join(folder, 'MUS06'), lower);
  const renamed = edited.paths.map((file) => (file.endsWith('MUS06') ? lower : file));
  await page.setInputFiles('#put-files', renamed);
  await page.waitForSelector('#put-result .bad');
  assert.match(await page.textContent('#put-result'),
    /mus06: is not a name melsep reads: call it MUS06/);
  fs.renameSync(lower, path.join(folder, 'MUS06'));
  // A record cut short: the core's refusal, in its words.
  const short = edited.paths.find((file) => file.endsWith('MUS01'));
  fs.writeFileSync(short, fs.readFileSync(short).subarray(0, 200));
  await page.setInputFiles('#put-files', edited.paths);
  await page.waitForSelector('#put-result .bad');
  assert.match(await page.textContent('#put-result'),
    /sample\.d88 is unchanged: nothing was put back\..*MUS01: not a music record: 200 bytes/);
  // Two files at fault: both named, then the one refusal, each without the
  // program's name, as on the cards.
  const driver = edited.paths.find((file) => file.endsWith('DRIVER'));
  fs.writeFileSync(driver, fs.readFileSync(driver).subarray(0, 7000));
  await page.setInputFiles('#put-files', edited.paths);
  await page.waitForFunction(() => /2 files/.test(document.querySelector('#put-result').textContent));
  assert.deepEqual(await page.locator('#put-result li').allTextContents(), [
    'DRIVER: 7000 bytes; a driver must be 7168',
    'MUS01: not a music record: 200 bytes; it must be a whole number of 128-byte blocks',
    'sample.d88: 2 files cannot be put: nothing is put',
  ]);
  await page.locator('#put').screenshot({ path: path.join(web, 'screenshots', 'en-put-two-files.png') });
  // In Japanese, the native put's lines under a Japanese locale.
  const nativePut = spawnSync(native, ['-p', '-o', 'refused.d88', '--', 'sample.d88'],
    { cwd: folder, env: { ...process.env, ...japanese } });
  assert.equal(nativePut.status, 1);
  await page.click('#language');
  await page.waitForFunction(() => /2 個のファイル/.test(document.querySelector('#put-result').textContent));
  assert.deepEqual(await page.locator('#put-result li').allTextContents(),
    nativePut.stderr.toString('utf8').trim().split('\n').map((line) => line.replace(/^melsep: /, '')));
  await page.locator('#put').screenshot({ path: path.join(web, 'screenshots', 'ja-put-two-files.png') });
  await page.click('#language');
  // No image, and two, are told apart.
  await page.setInputFiles('#put-files', edited.paths.slice(1));
  await page.waitForFunction(() => /No D88 image/.test(document.querySelector('#put-result').textContent));
  await page.setInputFiles('#put-files', [...edited.paths, image('sample.d88')]);
  await page.waitForFunction(() => /2 D88 images were given/.test(document.querySelector('#put-result').textContent));
  assert.equal(await page.$$eval('#put-result a.download', (links) => links.length), 0);
  assert.deepEqual(problems, []);
});

// A phone's width, in each language, with five images and a record's
// bytes open: nothing wider than the screen, the view scrolling inside
// itself with its rows of sixteen, every row's buttons in view, and a
// number never apart from its unit.
test('at 390 px nothing is wider than the screen, a view of bytes open',
  async () => {
    // A music run cut short, whose cell of health is the longest.
    const short = path.join(work, 'short.d88');
    fs.copyFileSync(image('mutant-1.d88'), short);
    const five = [image('sample.d88'), image('doubtful.d88'), notes, short,
      image('two-disks.d88')];
    for (const locale of ['en-US', 'ja-JP']) {
      const { page, problems } = await openPage(locale, { width: 390, height: 800 });
      await page.setInputFiles('#files', five);
      await page.waitForSelector('.image:nth-of-type(5)');
      assert.match(await page.textContent('#body-3 [aria-labelledby^="runs-"]'),
        /incomplete at|で途切れ/);
      await page.click('#look-0-2');
      const wide = await page.evaluate(() => {
        const screen = document.documentElement.clientWidth;
        return [...document.querySelectorAll('main *')].filter((node) => {
          const box = node.getBoundingClientRect();
          return box.width > 0 && node.closest('.scroll, .inside') === null &&
            (box.right > screen + 0.5 || box.left < -0.5);
        }).map((node) => node.tagName + '.' + node.className);
      });
      assert.deepEqual(wide, [], locale);
      // Nor a table wider than its box, where a cell would be cut off.
      const cut = await page.$$eval('.scroll', (boxes) => boxes.filter((box) =>
        box.scrollWidth > box.clientWidth + 1).map((box) => box.getAttribute('aria-labelledby')));
      assert.deepEqual(cut, [], locale);
      const view = await page.$eval('#bytes-0-2', (node) => ({
        scrolls: node.scrollWidth > node.clientWidth,
        stop: node.getAttribute('tabindex'),
        line: node.querySelector('pre').textContent.split('\n')[0],
      }));
      assert.equal(view.scrolls, true, locale);
      assert.equal(view.stop, '0', locale);
      // Folded while the window changes, and opened again: a stop again.
      await page.click('#fold-0');
      await page.setViewportSize({ width: 380, height: 800 });
      await page.setViewportSize({ width: 390, height: 800 });
      await page.click('#fold-0');
      assert.equal(await page.getAttribute('#bytes-0-2', 'tabindex'), '0', locale);
      assert.match(view.line, /^0000  (?:[0-9A-F]{2} ){16} /);
      // Each row's buttons inside its table's box, not cut off.
      const hidden = await page.$$eval('#body-0 [aria-labelledby^="files-"] button.look',
        (buttons) => buttons.filter((button) => {
          const box = button.getBoundingClientRect();
          const table = button.closest('.scroll').getBoundingClientRect();
          return box.right > table.right + 0.5;
        }).length);
      assert.equal(hidden, 0, locale);
      assert.equal(await page.textContent('#look-0-2'), locale === 'en-US' ? 'hide' : '閉じる');
      // Numbers keep to their units and counters.
      const split = await page.$$eval('#summary, td', (nodes) => nodes.map((node) =>
        node.textContent).filter((text) => /\d (?:bytes|バイト|個)/.test(text)));
      assert.deepEqual(split, [], locale);
      await page.screenshot({ path: path.join(web, 'screenshots',
        `${locale.slice(0, 2)}-390-bytes-open.png`), fullPage: true });
      assert.deepEqual(problems, []);
      await page.context().close();
    }
  });

// From the top, the put is three Tab presses away however many images are
// shown: its skip link, then its button.
test('the keyboard reaches the put and the first image by their skip links',
  async () => {
    const { page } = await openPage('en-US');
    await page.setInputFiles('#files', [image('sample.d88'), image('doubtful.d88'),
      notes, image('two-disks.d88'), image('sample.d88')]);
    await page.waitForSelector('.image:nth-of-type(5)');
    const focused = () => page.evaluate(() => document.activeElement.id ||
      document.activeElement.textContent);
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Skip to putting files back');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'put-choose');
    await page.goto(pageUrl);
    await page.waitForSelector('body[data-ready]');
    await page.setInputFiles('#files', [image('sample.d88')]);
    await page.waitForSelector('.image');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'skip-images');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'fold-0');
    // No stop on a table that does not scroll, and no triangle read out
    // in a fold's name.
    assert.equal(await page.locator('.scroll[tabindex]').count(), 0);
    assert.equal(await page.getByRole('button', { name: /[▾▸]/ }).count(), 0);
    await page.context().close();
  });

// axe-core's rules for WCAG 2.2 AA and its best practices; each width's
// last state is the screenshot of it.
test('every state passes axe-core, light and dark, wide and narrow, in both languages',
  async () => {
    const shots = path.join(web, 'screenshots');
    fs.mkdirSync(shots, { recursive: true });
    const readme = path.join(work, 'readme.d88');
    fs.writeFileSync(readme, '# melsep\n\n[日本語](README.ja.md)\n'.repeat(50));
    const states = [
      ['empty', []],
      ['the sample', [image('sample.d88')]],
      ['a refused file', [readme]],
      ['the doubtful and the two-disk image, a record open', [image('doubtful.d88'),
        image('two-disks.d88'), readme]],
    ];
    for (const locale of ['en-US', 'ja-JP']) {
      for (const colorScheme of ['light', 'dark']) {
        for (const [width, height] of [[1280, 1300], [390, 1500]]) {
          const { page, problems } = await openPage(locale, { colorScheme, width, height });
          for (const [state, files] of states) {
            if (files.length > 0) {
              if (await page.isVisible('#clear')) {
                await page.click('#clear');
              }
              await page.setInputFiles('#files', files);
              await page.waitForSelector(`.image:nth-of-type(${files.length})`);
            }
            if (files.length > 1) {
              await page.click('#look-0-2');
              await page.click('.told summary');
            }
            // Its fetch of the stylesheet, which the page's policy refuses, left out.
            const { violations } = await new AxeBuilder({ page }).options({ preload: false })
              .withTags(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'])
              .analyze();
            assert.deepEqual(violations.map((violation) => ({
              rule: violation.id,
              nodes: violation.nodes.map((node) => node.target.join(' ')),
            })), [], `${locale}, ${colorScheme}, ${width} px: ${state}`);
          }
          // And a put, beside them.
          await page.setInputFiles('#put-files', editedCut().paths);
          await page.waitForSelector('#put-result a.download');
          const { violations } = await new AxeBuilder({ page }).options({ preload: false })
            .withTags(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'])
            .analyze();
          assert.deepEqual(violations.map((violation) => violation.id), [],
                           `${locale}, ${colorScheme}, ${width} px: a put`);
          await page.locator('#put').screenshot({ path: path.join(shots,
            `${locale.slice(0, 2)}-${colorScheme}-${width}-put.png`) });
          await page.evaluate(() => {
            document.activeElement.blur();
            window.scrollTo(0, 0);
          });
          await page.screenshot({ path: path.join(shots,
            `${locale.slice(0, 2)}-${colorScheme}-${width}.png`) });
          assert.deepEqual(problems, []);
          await page.context().close();
        }
      }
    }
  });

test('the page is within 110 KB gzipped in all', () => {
  const sizes = ['index.html', 'style.css', 'page.js', 'melsep.js'].map((file) =>
    zlib.gzipSync(fs.readFileSync(path.join(web, file)), { level: 9 }).length);
  const total = sizes.reduce((a, b) => a + b);
  console.log(`# gzipped: ${sizes.join(' + ')} = ${total} bytes`);
  assert.ok(total <= 110000, `${total} bytes`);
});

test('no request left the page: only its own files were loaded', () => {
  const own = ['index.html', 'style.css', 'melsep.js', 'page.js']
    .map((file) => pathToFileURL(path.join(web, file)).href);
  const others = requests.filter((url) => !own.includes(url));
  assert.deepEqual(others, []);
  assert.ok(requests.length > 0);
});
