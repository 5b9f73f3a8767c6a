#!/usr/bin/env python3
"""Writes the Unicode simple case folding (CaseFolding.txt's C and S
mappings) as a C++ table of code point pairs, from Python's own Unicode
data: a character whose full folding is one character folds to it; one
whose full folding is longer folds as its lower case does, where that is
one character (U+1E9E to U+00DF), and else stays itself."""
import sys
import unicodedata

pairs = []
for point in range(0x110000):
    if 0xD800 <= point <= 0xDFFF:
        continue
    char = chr(point)
    folded = char.casefold()
    if len(folded) != 1:
        lower = char.lower()
        folded = lower if len(lower) == 1 else char
    if folded != char:
        pairs.append((point, ord(folded)))

out = sys.stdout
out.write("// Made by tool/words/make_case_folding.py from Unicode %s; not edited.\n"
          % unicodedata.unidata_version)
out.write("constexpr CaseFold kCaseFolds[] = {\n")
for point, folded in pairs:
    out.write("    {0x%04X, 0x%04X},\n" % (point, folded))
out.write("};\n")
