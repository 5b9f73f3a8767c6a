#!/usr/bin/env python3
"""Writes a compiled catalog (.mo) as C++ table rows, {"english", "text"},
sorted by the English bytes for a binary search. The header entry (an empty
English text) is left out."""
import struct
import sys


def literal(data):
    out = []
    for byte in data:
        char = chr(byte)
        if 0x20 <= byte < 0x7F and char not in '"\\?':
            out.append(char)
        else:
            out.append('\\%03o' % byte)  # octal: never runs into what follows
    return '"' + ''.join(out) + '"'


def main():
    mo_path, out_path = sys.argv[1:3]
    data = open(mo_path, 'rb').read()
    magic = struct.unpack_from('<I', data)[0]
    order = '<' if magic == 0x950412DE else '>'
    _, count, originals, translations = struct.unpack_from(order + '4I', data, 4)

    def string(table, k):
        length, offset = struct.unpack_from(order + '2I', data, table + 8 * k)
        return data[offset:offset + length]

    rows = sorted((string(originals, k), string(translations, k))
                  for k in range(count))
    with open(out_path, 'w', encoding='ascii') as out:
        out.write('// Generated from po/ja.po by po/embed_catalog.py.\n')
        for english, text in rows:
            if english:
                out.write('    {%s, %s},\n' % (literal(english), literal(text)))


if __name__ == '__main__':
    main()
