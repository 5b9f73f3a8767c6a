// Build step: the page's script without its comments and indentation,
// which the person downloading it pays for and never reads. The comments
// are found by a parser (acorn), not by a pattern, so that no string or
// regular expression is cut into; a block comment leaves a space, lest the
// tokens either side of it join.
// node strip_comments.js IN OUT
'use strict';
const fs = require('fs');
const acorn = require('acorn');
const [input, output] = process.argv.slice(2);
const source = fs.readFileSync(input, 'utf8');
const comments = [];
acorn.parse(source, {
  ecmaVersion: 'latest',
  onComment: (block, text, start, end) => comments.push([start, end, block]),
});
let out = '';
let at = 0;
for (const [start, end, block] of comments) {
  out += source.slice(at, start) + (block ? ' ' : '');
  at = end;
}
out += source.slice(at);
// The script has no template literal, whose lines would keep their spaces.
if (out.includes('`')) {
  throw new Error(`${input}: a template literal, whose spaces are its own`);
}
fs.writeFileSync(output, out.replace(/^[ \t]+|[ \t]+$/gm, '').replace(/\n{2,}/g, '\n'));
