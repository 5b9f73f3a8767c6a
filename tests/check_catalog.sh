#!/bin/sh
# The Japanese catalog: it compiles with every check msgfmt has, it
# translates every sentence the sources mark, none fuzzy, and each
# translation has a form in the Japanese encodings a terminal may use.
# Exit 77 (skipped) without Debian's gettext.
set -eu
cd "$(dirname "$0")/.."
command -v xgettext >/dev/null && command -v msgcmp >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
msgfmt --check --statistics -o /dev/null po/ja.po 2>"$work/statistics"
cat "$work/statistics"
if grep -q -e fuzzy -e untranslated "$work/statistics"; then
  echo "po/ja.po has fuzzy or untranslated entries"; exit 1
fi
po/template.sh "$work/melsep.pot"
# Every message of the sources, translated (msgcmp counts neither an
# untranslated nor a fuzzy entry).
msgcmp po/ja.po "$work/melsep.pot"
if msgattrib --only-obsolete po/ja.po | grep -q msgid; then
  echo "po/ja.po keeps entries the sources no longer have"; exit 1
fi
for encoding in SHIFT_JIS CP932 EUC-JP; do
  iconv -f UTF-8 -t "$encoding" po/ja.po >/dev/null ||
    { echo "po/ja.po has text that $encoding cannot carry"; exit 1; }
done
echo "po/ja.po: complete, and it converts to Shift_JIS, CP932 and EUC-JP"
