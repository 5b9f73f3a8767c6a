#!/usr/bin/env bash
# The bash completion as bash gives it, with bash-completion's helpers
# loaded: names with spaces whole, --option=value, the disk numbers of the
# image on the line for -d, and no wait on a FIFO.
# Usage: tests/check_completion.sh COMPLETION MELSEP MAKE_FUZZ_CORPUS
# Exit status 77 where bash-completion is not installed.
set -u
completion=$1
melsep=$(realpath "$2")
corpus=$(realpath "$3")
helpers=/usr/share/bash-completion/bash_completion
if [[ ! -r $helpers ]]; then
  echo "bash-completion is not installed"
  exit 77
fi
# shellcheck source=/dev/null
source "$helpers"
# shellcheck source=/dev/null
source "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir corpus
"$corpus" corpus >/dev/null
mkdir "my disks" notes
cp corpus/two-disks.d88 "my disks/two disks.d88"
cp corpus/two-disks.d88 TWO.D88
mkfifo waits.d88
PATH=$(dirname "$melsep"):$PATH
# Outside readline's own call, compopt has no completion to change.
compopt() { :; }

failures=0
# expect WHAT EXPECTED LINE WORD...: the words as bash splits LINE, the
# cursor at its end; EXPECTED the replies, one a line, sorted.
expect() {
  local what=$1 expected=$2
  COMP_LINE=$3
  COMP_POINT=${#COMP_LINE}
  shift 3
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  local started=$SECONDS
  _melsep melsep "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  if [[ $got != "$expected" ]]; then
    printf '%s: got\n%s\nwhere\n%s\n' "$what" "$got" "$expected"
    failures=$((failures + 1))
  fi
  if ((SECONDS - started > 2)); then
    echo "$what: took $((SECONDS - started)) s"
    failures=$((failures + 1))
  fi
}

expect "a folder with a space, whole" "my disks" \
  "melsep my" melsep my
expect "images of any case, and folders" "$(printf '%s\n' TWO.D88 corpus "my disks" notes waits.d88 | sort)" \
  "melsep " melsep ""
expect "-C takes folders" "$(printf '%s\n' corpus "my disks" notes | sort)" \
  "melsep -C " melsep -C ""
expect "-d: all and the image's disks" "$(printf '%s\n' 1 2 all)" \
  "melsep TWO.D88 -d " melsep TWO.D88 -d ""
expect "--disk=: the same" "$(printf '%s\n' 1 2 all)" \
  "melsep TWO.D88 --disk=" melsep TWO.D88 --disk =
expect "--disk= of an image in a folder with a space" "$(printf '%s\n' 1 2 all)" \
  'melsep my\ disks/two\ disks.d88 --disk=' melsep 'my\ disks/two\ disks.d88' --disk =
expect "-d of a FIFO: only all, at once" "all" \
  "melsep waits.d88 -d " melsep waits.d88 -d ""
expect "a long option that takes a value" "--directory=" \
  "melsep --dir" melsep --dir
expect "the new options" "$(printf '%s\n' --progress --put)" \
  "melsep --p" melsep --p
expect "--sums=: the sums a manifest takes" "$(printf '%s\n' md5 sha1 sha256)" \
  "melsep --sums=" melsep --sums =

if ((failures > 0)); then
  echo "$failures of the completions were wrong"
  exit 1
fi
echo "every completion as expected"
