#!/usr/bin/env python3
"""Writes the tables melsep takes from Unicode's own data files, as C++:

- the simple case folding (CaseFolding.txt's C and S mappings), as code
  point pairs;
- the columns a terminal gives each code point, as ranges: none for the
  marks that combine with the character before and the invisible format
  characters (DerivedGeneralCategory.txt's Mn, Me and Cf), two for East
  Asia's wide and full-width characters (EastAsianWidth.txt's W and F) and
  for emoji shown as pictures (emoji-data.txt's Emoji_Presentation), one
  for the rest.

Usage: make_unicode_tables.py UNICODE_DATA_FOLDER > unicode_tables.inc
(Debian's unicode-data package: /usr/share/unicode)."""
import os
import re
import sys

LINE = re.compile(r"^([0-9A-F]{4,6})(?:\.\.([0-9A-F]{4,6}))?\s*;\s*([^#\s]+)")


def ranges(path, wanted):
    """The ranges of `path` whose property is one of `wanted`."""
    found = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = LINE.match(line)
            if m and m.group(3) in wanted:
                first = int(m.group(1), 16)
                found.append((first, int(m.group(2) or m.group(1), 16)))
    return found


def version(path):
    with open(path, encoding="utf-8") as f:
        m = re.search(r"-(\d+\.\d+\.\d+)\.txt", f.readline())
    return m.group(1) if m else "?"


def main():
    data = sys.argv[1]
    folding = os.path.join(data, "CaseFolding.txt")
    pairs = []
    with open(folding, encoding="utf-8") as f:
        for line in f:
            fields = [x.strip() for x in line.split("#")[0].split(";")]
            if len(fields) >= 3 and fields[1] in ("C", "S"):
                pairs.append((int(fields[0], 16), int(fields[2], 16)))
    pairs.sort()

    width = {}
    for first, last in ranges(os.path.join(data, "EastAsianWidth.txt"),
                              {"W", "F"}):
        for point in range(first, last + 1):
            width[point] = 2
    for first, last in ranges(os.path.join(data, "emoji", "emoji-data.txt"),
                              {"Emoji_Presentation"}):
        for point in range(first, last + 1):
            width[point] = 2
    for first, last in ranges(
            os.path.join(data, "extracted", "DerivedGeneralCategory.txt"),
            {"Mn", "Me", "Cf"}):
        for point in range(first, last + 1):
            width[point] = 0
    runs = []
    for point in sorted(width):
        if runs and runs[-1][1] == point - 1 and runs[-1][2] == width[point]:
            runs[-1][1] = point
        else:
            runs.append([point, point, width[point]])

    out = sys.stdout
    out.write("// Made by tool/words/make_unicode_tables.py from Unicode %s's "
              "data; not edited.\n" % version(folding))
    out.write("constexpr CaseFold kCaseFolds[] = {\n")
    for point, folded in pairs:
        out.write("    {0x%04X, 0x%04X},\n" % (point, folded))
    out.write("};\n")
    out.write("constexpr ColumnRun kColumnRuns[] = {\n")
    for first, last, columns in runs:
        out.write("    {0x%04X, 0x%04X, %d},\n" % (first, last, columns))
    out.write("};\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
