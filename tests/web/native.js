// What both web tests hold the page to: the builder's corpus, and the
// native tool's cut of an image, each into a folder of its own.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// A scratch folder with the corpus in it, removed by `remove`.
function nativeSide(native, makeCorpus, prefix) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const corpus = path.join(work, 'corpus');
  fs.mkdirSync(corpus);
  execFileSync(makeCorpus, [corpus], { stdio: 'ignore' });
  return {
    work,
    corpus,
    image: (name) => path.join(corpus, name),
    // `melsep ARGS -- FILE` in a fresh folder, with `environment` added to
    // this one's: its status, its output, and the files it wrote as
    // {name: bytes}.
    cut(file, args = [], environment = {}) {
      const folder = fs.mkdtempSync(path.join(work, 'native-'));
      const run = spawnSync(native, [...args, '--', file],
                            { cwd: folder, env: { ...process.env, ...environment } });
      const files = {};
      for (const name of fs.readdirSync(folder)) {
        files[name] = new Uint8Array(fs.readFileSync(path.join(folder, name)));
      }
      return {
        status: run.status,
        stdout: run.stdout.toString('utf8'),
        stderr: run.stderr.toString('utf8'),
        files,
      };
    },
    remove: () => fs.rmSync(work, { recursive: true, force: true }),
  };
}

// The same names with the same bytes.
function sameFiles(actual, expected) {
  assert.deepEqual(Object.keys(actual).sort(), Object.keys(expected).sort());
  for (const name of Object.keys(expected)) {
    assert.ok(Buffer.from(actual[name]).equals(Buffer.from(expected[name])),
              `${name} differs`);
  }
}

module.exports = { nativeSide, sameFiles };
