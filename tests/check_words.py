#!/usr/bin/env python3
"""The words of melsep, checked where they are kept:
- the message codes of tool/words/message_codes.h are the schema's list and
  each manual's table of codes, no more and no fewer;
- no Japanese text (po/ja.po's translations, man/ja/melsep.1.in and
  README.ja.md, outside code) uses a word that po/GLOSSARY.md says to
  avoid, and the catalog's translations keep its style;
- README.ja.md has README.md's sections and code blocks, in that order;
- CHANGELOG.md's first section is headed with the version the build
  prints (CMakeLists.txt's), followed by " (unreleased)" while work goes
  on, and debian/changelog's first entry is of that version.

Usage: check_words.py SOURCE_DIR
"""
import json
import os
import re
import sys


def read(root, *parts):
    with open(os.path.join(root, *parts), encoding="utf-8") as f:
        return f.read()


def codes_of_sources(root):
    return re.findall(r'X\(k\w+, "([a-z0-9-]+)", k\w+\)',
                      read(root, "tool", "words", "message_codes.h"))


def codes_of_manual(text):
    """The codes the manual's table names: each entry's .B line in the
    section whose heading says MESSAGE CODES (メッセージのコード)."""
    section = re.search(r'^\.SS "?(?:MESSAGE CODES|メッセージのコード)"?\n(.*?)^\.S[HS] ',
                        text, re.S | re.M)
    if section is None:
        return None
    return [name.replace("\\-", "-") for name in
            re.findall(r'^\.TP\n\.B ([a-z0-9\\-]+)$', section.group(1), re.M)]


def check_codes(root):
    codes = codes_of_sources(root)
    schema = json.loads(read(root, "schema", "melsep.schema.json"))
    listed = schema["$defs"]["message"]["properties"]["code"]["enum"]
    if listed != codes:
        yield f"schema: codes {listed} against the sources' {codes}"
    for manual in (("man", "melsep.1.in"), ("man", "ja", "melsep.1.in")):
        named = codes_of_manual(read(root, *manual))
        if named is None:
            yield f"{'/'.join(manual)}: no table of message codes"
        elif named != codes:
            yield (f"{'/'.join(manual)}: codes {named} against the "
                   f"sources' {codes}")


def translations(po):
    """Each entry's msgid and msgstr, joined from their quoted lines."""
    entries = []
    for block in po.split("\n\n"):
        parts = {"msgid": "", "msgstr": ""}
        key = None
        for line in block.splitlines():
            match = re.match(r'^(msgid|msgstr) (".*")$', line)
            if match:
                key = match.group(1)
                parts[key] = json.loads(match.group(2))
            elif line.startswith('"') and key:
                parts[key] += json.loads(line)
        if parts["msgid"]:
            entries.append((parts["msgid"], parts["msgstr"]))
    return entries


def avoided(glossary):
    """The words the glossary's table of terms says not to use."""
    words = []
    terms = glossary.split("## Terms", 1)[1].split("\n## ", 1)[0]
    for line in terms.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) == 3 and cells[0] not in ("English", "---"):
            words += [word.strip() for word in cells[2].split("、") if word.strip()]
    return words


def rejected(glossary):
    """The patterns of the glossary's rejected wordings, each with the
    context it is wrong in."""
    section = glossary.split("## Rejected wordings", 1)[1].split("\n## ", 1)[0]
    patterns = []
    for line in section.splitlines():
        cells = [cell.strip().replace("\\|", "|") for cell in
                 re.split(r"(?<!\\)\|", line.strip().strip("|"))]
        if len(cells) == 3 and cells[0].startswith("`") and cells[0].endswith("`"):
            patterns.append((re.compile(cells[0][1:-1]), cells[1]))
    return patterns


def without_code(name, text):
    """Prose only: a README without its code, a manual without its
    examples and request lines' names."""
    if name.endswith(".md"):
        text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
        return re.sub(r"`[^`\n]*`", "", text)
    return re.sub(r"^\.nf$.*?^\.fi$", "", text, flags=re.S | re.M)


# Names that stand in Japanese sentences as they are.
NAMES = {"melsep", "CRC", "ID", "D88", "JSON", "MiB", "Windows", "DRIVER",
         # A usage's placeholders, as the English manual writes them.
         "IMAGE", "FOLDER", "OPTION",
         "WebAssembly", "zip", "json", "all", "DIR", "STEM", "NEW", "stdin", "MUS",
         # The sums, md5sum, and the datafile's format (Logiqx XML).
         "md", "sha", "sum", "SHA", "Logiqx", "XML", "FILE",
         # The page's downloads: melsep.dat, SHA256SUMS.
         "dat", "SUMS"}


def check_japanese(root):
    glossary = read(root, "po", "GLOSSARY.md")
    words = avoided(glossary)
    if not words:
        yield "po/GLOSSARY.md: no words to avoid found in its table"
    entries = translations(read(root, "po", "ja.po"))
    texts = [("po/ja.po", "\n".join(text for _, text in entries))]
    for parts in (("man", "ja", "melsep.1.in"), ("README.ja.md",)):
        texts.append(("/".join(parts), without_code(parts[-1], read(root, *parts))))
    patterns = rejected(glossary)
    if not patterns:
        yield "po/GLOSSARY.md: no rejected wordings found"
    for name, text in texts:
        for pattern, context in patterns:
            for match in pattern.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                yield (f"{name}: line {line}: {match.group(0)!r} ({context}), "
                       "which the glossary rejects")
        for word in words:
            pattern = re.escape(word)
            if re.match(r"[\u30A0-\u30FF]", word[-1]):
                pattern += "(?!ー)"
            for match in re.finditer(pattern, text):
                line = text.count("\n", 0, match.start()) + 1
                yield f"{name}: line {line}: {word!r}, which the glossary avoids"
    for english, text in entries:
        if not re.search(r"[\u3040-\u30FF\u4E00-\u9FFF]", text):
            continue
        where = f"po/ja.po: {english!r}"
        if re.search(r"[（）]", text):
            yield f"{where}: full-width brackets"
        if re.search(r"である|だ。|だ$", text):
            yield f"{where}: the plain copula"
        if text.startswith("%s。"):
            yield f"{where}: a Japanese full stop after what may be English"
        # "..." after a usage's word is its repetition, no full stop.
        if re.search(r"[\u3040-\u30FF\u4E00-\u9FFF]\.(?!\.)", text):
            yield f"{where}: an ASCII full stop in Japanese"
        # Formats, options and their values, C/H/R and file names out, what
        # is left of Latin letters is an English word in Japanese.
        rest = re.sub(r"%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z)?[diouxXsc]|"
                      r"--?[a-z][a-z-]*(?:=\w+)?|"
                      r"\b[CHRN]\d*\b|\b0x\w+\b|\bMUS\d+\b|\bdisk\d\b|\.d\d\d\b",
                      "", text)
        for word in re.findall(r"[A-Za-z]{2,}", rest):
            if word not in NAMES:
                yield f"{where}: the English word {word!r}"


def structure(markdown):
    """Each heading's level, and each code block, in order."""
    shape = []
    in_code = False
    for line in markdown.splitlines():
        if line.startswith("```"):
            if not in_code:
                shape.append("code")
            in_code = not in_code
        elif not in_code and re.match(r"^#{1,6} ", line):
            shape.append("#" * len(line.split(" ")[0]))
    return shape


def check_readmes(root):
    english = structure(read(root, "README.md"))
    japanese = structure(read(root, "README.ja.md"))
    if english != japanese:
        for k, (a, b) in enumerate(zip(english + ["end"] * len(japanese),
                                       japanese + ["end"] * len(english))):
            if a != b:
                yield (f"README.ja.md parts from README.md at item {k + 1}: "
                       f"{b} where README.md has {a}")
                break


def check_version(root):
    version = re.search(r"project\(melsep VERSION ([0-9.]+)",
                        read(root, "CMakeLists.txt"))[1]
    heading = re.search(r"^## (.*)$", read(root, "CHANGELOG.md"), re.M)[1]
    if heading not in (version, f"{version} (unreleased)"):
        yield (f"CHANGELOG.md's first section is {heading!r}, where the "
               f"version is {version}")
    package = re.match(r"melsep \(([^)]*)\)", read(root, "debian", "changelog"))
    if not package or package[1] != version:
        yield (f"debian/changelog's first version is "
               f"{package and package[1]!r}, where the version is {version}")


def main():
    root = sys.argv[1]
    failures = [*check_codes(root), *check_japanese(root), *check_readmes(root),
                *check_version(root)]
    for failure in failures:
        print(failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
