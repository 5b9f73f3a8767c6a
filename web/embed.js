// Build step: one classic script of the core, its WebAssembly inside as
// base64 and handed to the loader as bytes, so that loading fetches
// nothing (a fetch of a data: URL is refused on file:// and by the page's
// policy alike). node embed.js WASM GLUE API OUT
'use strict';
const fs = require('fs');
const [wasm, glue, api, out] = process.argv.slice(2);
fs.writeFileSync(out,
  'var melsepWasm = "' + fs.readFileSync(wasm).toString('base64') + '";\n' +
  fs.readFileSync(glue, 'utf8') + '\n' + fs.readFileSync(api, 'utf8'));
