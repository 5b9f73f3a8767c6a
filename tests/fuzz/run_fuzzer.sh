#!/usr/bin/env bash
# Builds the fuzz targets and runs one for SECONDS (default 60) with JOBS
# parallel workers (default 1): TARGET is extraction (the whole run on any
# bytes, the default) or put (the put over a folder in memory, checking
# the round trip's identities). A crash, a sanitizer report, a leak or an
# input slower than one second ends it with a non-zero status; the input is
# left in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
jobs=${2:-1}
target=${3:-extraction}

cmake --workflow --preset fuzz >/dev/null
build="$PWD/build/fuzz"  # absolute: the target works in a folder of its own
corpus="$build/corpus"
[[ $target == extraction ]] || corpus="$build/corpus-$target"
rm -rf "$build/seeds" && mkdir -p "$build/seeds" "$corpus" "$build/findings"
# Both start from the images the round trip's test goes over.
"$build/tests/make_fuzz_corpus" "$build/seeds"

args=(-max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048
      -max_len=65536 -close_fd_mask=2 -artifact_prefix="$build/findings/" -print_final_stats=1)
if ((jobs > 1)); then
  args+=(-fork="$jobs")
fi
exec "$build/tests/fuzz_$target" "${args[@]}" "$corpus" "$build/seeds"
