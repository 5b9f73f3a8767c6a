// Build step: one classic script of the core, its WebAssembly inside,
// deflated and as base64, and handed to the loader as bytes, so that
// loading fetches nothing (a fetch of a data: URL is refused on file://
// and by the page's policy alike). Deflated first, as base64 hides from
// the page's own compression what repeats in the bytes.
// node embed.js WASM GLUE API OUT
'use strict';
const fs = require('fs');
const zlib = require('zlib');
const [wasm, glue, api, out] = process.argv.slice(2);
const packed = zlib.deflateSync(fs.readFileSync(wasm), { level: 9 });
fs.writeFileSync(out,
  'var melsepWasm = "' + packed.toString('base64') + '";\n' +
  fs.readFileSync(glue, 'utf8') + '\n' + fs.readFileSync(api, 'utf8'));
