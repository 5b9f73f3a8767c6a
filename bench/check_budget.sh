#!/usr/bin/env bash
# The plain run's budget: its page faults and system calls beyond those of
# a C program that does nothing (the loader's and the C library's share),
# on the sample image into an empty folder. A test never asserts a time;
# these counts stand for it, as they do not hang on the machine's load.
#
# What keeps them low, and would be lost silently without this check:
#  - One Run (tool/run/run.h) holds a run's state, its small parts first,
#    then the page-aligned value of the first disk (alignas(4096)), at most
#    six pages (a static_assert): a plain run touches only the pages it
#    fills, and each page first touched is a fault. The other disks' values
#    are mapped only for an image of more than one.
#  - The transaction's entries and folders (tool/write/output_transaction.h) put
#    what a plain run uses first, and a fresh file is not asked its
#    identity until undo needs it.
#  - The reader's window reads a track in one call and grows as a walk
#    runs on (diskimage/input_file.cpp); its buffer is touched only as far
#    as it is filled.
#  - The run and its reader's window are mapped in one call at the first
#    run (tool/cli/entry.cpp), and standard output gets a static buffer
#    (BufferStandardOutput), which spares the C library's five calls to
#    make one on the heap.
#  - The tool needs no C++ runtime: no exceptions, no RTTI, no
#    function-local static with a guard (.ci/run checks NEEDED).
#  - The track walk's functions are aligned to cache lines
#    (-falign-functions=64 on diskimage/): a shift of 16 bytes cost the
#    worst case 10 % (bench/compare.sh shows it; counts cannot).
# Usage: bench/check_budget.sh MELSEP SAMPLE_IMAGE
set -euo pipefail
melsep=$(realpath "$1")
image=$(realpath "$2")
# Stated with a little room over what a run takes today: faults vary by a
# few with where the loader puts things. Calls do not: each run is
# measured with every signal's disposition at its default, as a shell
# gives them, since one a run finds ignored (SIGHUP under nohup) it gives
# back with a call more.
max_faults=33
max_calls=50

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' >"$work/floor.c"
cc -O2 -o "$work/floor" "$work/floor.c"

# The median of seven runs' minor faults.
faults() {
  for _ in 1 2 3 4 5 6 7; do
    rm -rf "$work/out" && mkdir "$work/out"
    (cd "$work/out" && env --default-signal /usr/bin/time -f %R "$@" 2>&1 >/dev/null | tail -n 1)
  done | sort -n | sed -n 4p
}
calls() {
  rm -rf "$work/out" && mkdir "$work/out"
  (cd "$work/out" && env --default-signal strace -f -qq -o "$work/trace" "$@" >/dev/null)
  wc -l <"$work/trace"
}

extra_faults=$(($(faults "$melsep" "$image") - $(faults "$work/floor")))
extra_calls=$(($(calls "$melsep" "$image") - $(calls "$work/floor")))
echo "plain run beyond an empty program: $extra_faults page faults (at most $max_faults), $extra_calls system calls (at most $max_calls)"
if ((extra_faults > max_faults || extra_calls > max_calls)); then
  echo "the plain run is over its budget"
  exit 1
fi
