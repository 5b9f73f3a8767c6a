// The page as a person uses it, in the system's Chromium (playwright-core,
// which downloads no browser of its own): opened from file://, given images
// through the file input and from the keyboard, its listing read, its zips
// downloaded and compared with the native cut, in English and Japanese,
// with no request leaving the page. Saves screenshot.png beside the page.
//   node page_test.js WEB_DIR NATIVE_MELSEP MAKE_CORPUS
// The browser: $MELSEP_CHROMIUM, else chromium on PATH.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const test = require('node:test');
const { chromium } = require('playwright-core');
const { unzipSync } = require('fflate');
const { nativeSide, sameFiles } = require('./native.js');

const [web, native, makeCorpus] =
  process.argv.slice(2).map((file) => path.resolve(file));
const pageUrl = pathToFileURL(path.join(web, 'index.html')).href;
const side = nativeSide(native, makeCorpus, 'melsep-web-page-');
const { work, image } = side;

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

async function openPage(locale) {
  const context = await browser.newContext({
    acceptDownloads: true, locale, viewport: { width: 1000, height: 900 },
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
  const runs = await page.$$eval('.image table:nth-of-type(2) tbody tr',
    (rows) => rows.map((row) => row.innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(runs, [
    'driver C1 H1 R1 7,168 bytes complete',
    'music 1 C17 H1 R2 10,240 bytes complete',
    'music 2 C29 H0 R3 512 bytes complete',
    'music 3 C34 H0 R4 1,536 bytes complete',
  ]);
  const expected = nativeCut(image('sample.d88'));
  const listed = await page.$$eval('.image table:nth-of-type(3) tbody tr',
    (rows) => rows.map((row) => row.cells[0].textContent + ' ' + row.cells[1].textContent));
  assert.deepEqual(listed, Object.keys(expected.files).sort().map((name) =>
    `${name} ${expected.files[name].length.toLocaleString('en')} bytes`));
  assert.equal(await page.$$eval('.warnings', (lists) => lists.length), 0);
  const zip = await download(page, '.image a.zip');
  assert.equal(zip.name, 'sample.zip');
  sameFiles(unzipSync(new Uint8Array(zip.bytes)), expected.files);
  // One file alone, from its own link.
  const driver = await download(page, '.image a[download="DRIVER"]');
  assert.ok(driver.bytes.equals(Buffer.from(expected.files.DRIVER)));
  assert.deepEqual(problems, []);
});

test('several images: disks to choose, a refusal, one zip with a folder each',
  async () => {
    const { page } = await openPage('en-US');
    const readme = path.join(work, 'notes.d88');
    fs.writeFileSync(readme, 'not a disk image at all\n'.repeat(40));
    await page.setInputFiles('#files',
      [image('two-disks.d88'), image('doubtful.d88'), readme]);
    await page.waitForSelector('.image:nth-of-type(3)');
    const cards = page.locator('.image');
    // The wrong file says what the command line says, once.
    const refusal = nativeCut(readme);
    assert.equal(refusal.status, 1);
    assert.equal(await cards.nth(2).locator('.error').textContent(),
                 refusal.reasons.join('\n'));
    assert.equal(await cards.nth(2).locator('a.zip').count(), 0);
    // The warnings, each the command line's.
    assert.deepEqual(await cards.nth(1).locator('.warnings li').allTextContents(),
                     nativeCut(image('doubtful.d88')).warnings);
    // The other disk is the page's to offer.
    assert.deepEqual(await cards.nth(0).locator('.notes li').allTextContents(),
                     ['This file holds 2 disks: choose another above.']);
    // The second disk, chosen.
    await cards.nth(0).locator('select').selectOption('2');
    await page.waitForFunction(() => document.querySelector(
      '.image tbody tr:nth-child(2) td').textContent === '2 \u2713');
    const all = await download(page, '#zip-all');
    const files = unzipSync(new Uint8Array(all.bytes));
    sameFiles(files, inFolders({
      'two-disks': nativeCut(image('two-disks.d88'), ['-d', '2']),
      'doubtful': nativeCut(image('doubtful.d88')),
    }));
  });

test('the file button works from the keyboard', async () => {
  const { page } = await openPage('en-US');
  // Asked for first: the browser takes a moment to hand choosers over.
  const chosen = page.waitForEvent('filechooser');
  await page.keyboard.press('Tab');  // the language switch
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'choose');
  await page.keyboard.press('Enter');
  const chooser = await chosen;
  await chooser.setFiles(image('smaller.d88'));
  await page.waitForSelector('.image a.zip');
  sameFiles(unzipSync(new Uint8Array((await download(page, '.image a.zip')).bytes)),
            nativeCut(image('smaller.d88')).files);
});

test('Japanese from the browser\'s language: the command line\'s words, and English at the switch',
  async () => {
    const { page } = await openPage('ja-JP');
    assert.equal(await page.getAttribute('html', 'lang'), 'ja');
    await page.setInputFiles('#files', [image('doubtful.d88'), image('header-only.d88')]);
    await page.waitForSelector('.image:nth-of-type(2) .error');
    assert.match(await page.textContent('.private'), /このマシンの外には何も送りません/);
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
    const sentences = await page.locator(
      'h3, th, main button, label, .private, .quiet, .error, .warnings li, .notes li, footer')
      .allInnerTexts();
    for (const text of sentences) {
      const words = text.replace(/\b(?:[CHR]\d+|0x[0-9A-F]+|[\w-]+\.(?:d88|zip))\b/g, '')
        .match(/[A-Za-z]{2,}/g) ?? [];
      assert.deepEqual(words.filter((word) =>
        !['melsep', 'CRC', 'ID', 'D88', 'WebAssembly', 'zip', 'MiB'].includes(word)), [], text);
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
      .querySelector('tbody tr:nth-child(2) td').textContent === '2 \u2713');
    const files = unzipSync(new Uint8Array((await download(page, '#zip-all')).bytes));
    sameFiles(files, inFolders({
      'sample': nativeCut(image('sample.d88')),
      'two-disks': nativeCut(image('two-disks.d88'), ['-d', '2']),
    }));
  });

test('the time from choosing the sample to its listing (a figure, not a limit)',
  async () => {
    const { page } = await openPage('en-US');
    const times = [];
    for (let run = 0; run < 7; ++run) {
      await page.reload();
      await page.waitForSelector('body[data-ready]');
      const start = process.hrtime.bigint();
      await page.setInputFiles('#files', image('sample.d88'));
      await page.waitForSelector('.image a.zip');
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    times.sort((a, b) => a - b);
    console.log(`# sample to listing: median ${times[3].toFixed(1)} ms, ` +
                `range ${times[0].toFixed(1)} to ${times[6].toFixed(1)} ms over 7 runs`);
  });

test('a screenshot for the README', async () => {
  const { page } = await openPage('en-US');
  await page.setViewportSize({ width: 900, height: 1200 });
  await page.setInputFiles('#files', [image('two-disks.d88'), image('doubtful.d88')]);
  await page.waitForSelector('.image:nth-of-type(2) a.zip');
  await page.screenshot({ path: path.join(web, 'screenshot.png') });
});

test('no request left the page: only its own files were loaded', () => {
  const own = ['index.html', 'style.css', 'melsep.js', 'page.js']
    .map((file) => pathToFileURL(path.join(web, file)).href);
  const others = requests.filter((url) => !own.includes(url));
  assert.deepEqual(others, []);
  assert.ok(requests.length > 0);
});
