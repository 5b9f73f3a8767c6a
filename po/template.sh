#!/bin/sh
# Writes the catalog's template, every English sentence the sources mark
# (say("...") and N_("...") in the tool and the reader's words, _('...') in
# the page), to $1.
# After changing a message:
#   po/template.sh /tmp/melsep.pot && msgmerge -U po/ja.po /tmp/melsep.pot
set -eu
cd "$(dirname "$0")/.."
xgettext --language=C++ --from-code=UTF-8 --keyword= --keyword=say \
  --keyword=N_ --package-name=melsep --no-location --sort-output \
  --output="$1" tool/*/*.cpp platform/*.cpp diskimage/*.cpp
xgettext --language=JavaScript --from-code=UTF-8 --keyword= --keyword=_ \
  --package-name=melsep --no-location --sort-output --join-existing \
  --output="$1" web/page.js
