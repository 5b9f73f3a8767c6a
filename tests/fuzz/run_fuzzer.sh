#!/usr/bin/env bash
# Builds the fuzz target and runs it for SECONDS (default 60) with JOBS
# parallel workers (default 1). A crash, a sanitizer report, a leak or an
# input slower than one second ends it with a non-zero status; the input is
# left in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
jobs=${2:-1}

cmake --workflow --preset fuzz >/dev/null
build="$PWD/build/fuzz"  # absolute: the target works in a folder of its own
rm -rf "$build/seeds" && mkdir -p "$build/seeds" "$build/corpus" "$build/findings"
"$build/tests/make_fuzz_corpus" "$build/seeds"

args=(-max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048
      -max_len=65536 -close_fd_mask=2 -artifact_prefix="$build/findings/" -print_final_stats=1)
if ((jobs > 1)); then
  args+=(-fork="$jobs")
fi
exec "$build/tests/fuzz_extraction" "${args[@]}" "$build/corpus" "$build/seeds"
