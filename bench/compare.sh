#!/usr/bin/env bash
# Whole-process comparison, A B A B in one run, medians of the pair ratios:
#  (1) melsep on the sample image against a floor program that holds the
#      same output bytes in memory and only writes the same files (open,
#      write, close) and the same progress lines;
#  (2) melsep on the worst-case image against cat of that image;
#  (3) as (1), but every run replaces the files of the run before, as a
#      rerun over an earlier cut does (the floor truncates them in place);
#  (4) one batch run over 1,000 images, on one thread (-j 1), against a
#      shell loop that runs melsep once per image into the same folders;
#  (5) that batch against a floor program that reads the same images and
#      writes the same files in one process;
#  (6) the batch's peak memory at 1,000 images against that at 10;
#  (7) the batch with its default -j against the shell loop;
#  (8) that batch against the floor program on as many threads;
#  (9) as (7), with the images and the folders in memory (/dev/shm);
# (10) the batch's peak memory with -j 8 against that with -j 1;
# (11) the static program (musl) on the sample against the dynamic one;
# (12) the static program against the floor of (1) linked the same way;
# (13) the static program against the floor of (1) as (1) links it;
# (14) a put of the sample's own cut back into it, in place, against a
#      floor program that holds the same sectors' bytes in memory and only
#      writes them into the image where they lie, with the same progress
#      lines;
# (15) a cut with --sums=sha256 against a plain cut of the sample;
# (16) with MELSEP_BEFORE naming an earlier build, -l --json against its;
# (17) a batch of MELSEP_MANY_IMAGES images (100,000 unless set) against
#      one of 1,000, with -j 1 and the default -j: the time an image and
#      the peak memory (bench/many_images.py).
# Usage: [MELSEP_BEFORE=OLD] bench/compare.sh [PAIRS]   (default 41, at
#        least 30 makes sense)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-41}

cmake --workflow --preset bench >/dev/null
cmake --workflow --preset static >/dev/null
build=$PWD/build/bench
work=$build/compare
rm -rf "$work"
mkdir -p "$work/images" "$work/run" "$work/expected"
"$build/bench/make_bench_images" "$work/images" 1000
"$build/bench/make_bench_images" "$work/images" 10
(cd "$work/expected" && "$build/melsep" "$work/images/ordinary.d88" >"$work/progress")

bytes() { od -An -v -tu1 "$1" | awk '{for (i = 1; i <= NF; i++) printf "%s,", $i}'; }
{
  echo '#include <fcntl.h>'
  echo '#include <unistd.h>'
  echo '#include <cstdio>'
  echo "const unsigned char progress[] = {$(bytes "$work/progress")};"
  names=()
  index=0
  for file in "$work"/expected/*; do
    echo "const unsigned char file$index[] = {$(bytes "$file")};"
    names+=("$(basename "$file")")
    index=$((index + 1))
  done
  echo 'int main() {'
  echo '  std::fwrite(progress, 1, sizeof progress, stdout);'
  index=0
  for name in "${names[@]}"; do
    echo "  { int fd = open(\"$name\", O_WRONLY | O_CREAT | O_TRUNC, 0666);"
    echo "    if (fd < 0 || write(fd, file$index, sizeof file$index) != sizeof file$index || close(fd) != 0) return 1; }"
    index=$((index + 1))
  done
  echo '  return 0;'
  echo '}'
} >"$work/floor.cpp"
c++ -O2 -std=c++17 -o "$work/floor" "$work/floor.cpp"
# The floor linked as the static program is (cmake/x86_64-linux-musl-static.cmake).
version=$(g++ -dumpversion)
machine=$(g++ -dumpmachine)
g++ -O2 -std=c++17 -specs "/usr/lib/${machine%-linux-gnu}-linux-musl/musl-gcc.specs" \
  -nostdinc++ -isystem "/usr/include/c++/$version" -isystem "/usr/include/$machine/c++/$version" \
  -include cmake/musl_glibc_words.h -static -o "$work/floor-static" "$work/floor.cpp"
static=$PWD/build/static/melsep

echo "== (1) melsep (A) against the floor program (B), sample image"
"$build/bench/run_pairs" "$pairs" 20 "$work/run" \
  -- "$build/melsep" "$work/images/ordinary.d88" -- "$work/floor"
diff -r "$work/expected" "$work/run"  # the floor's files, the last run's
echo "== (2) melsep (A) against cat (B), worst-case image ($(stat -c %s "$work/images/worst.d88") bytes)"
"$build/bench/run_pairs" "$pairs" 5 "$work/run" \
  -- "$build/melsep" "$work/images/worst.d88" -- cat "$work/images/worst.d88"
echo "== (3) melsep (A) against the floor program (B), sample image, replacing an earlier cut"
"$build/bench/run_pairs" --replace "$pairs" 20 "$work/run" \
  -- "$build/melsep" "$work/images/ordinary.d88" -- "$work/floor"
diff -r "$work/expected" "$work/run"

images=$work/images
for kind in "$images"/kinds/k*.d88; do
  mkdir -p "${kind%.d88}"
  (cd "${kind%.d88}" && "$build/melsep" "$kind" >/dev/null)
done
cat >"$work/loop.sh" <<EOF
while read -r kind path folder; do
  "$build/melsep" -C "out/\$folder" "\$path"
done <"\$1"
EOF
echo "== (4) one batch run (A) against a shell loop of single runs (B), 1000 images"
"$build/bench/run_pairs" --quiet 11 1 "$work/run" \
  -- "$build/melsep" -b -j 1 -C out "$images/collection-1000" \
  -- bash "$work/loop.sh" "$images/collection-1000.list"
mv "$work/run/out" "$work/loop-out"
echo "== (5) one batch run (A) against the batch floor program (B), 1000 images"
"$build/bench/run_pairs" --quiet "$pairs" 3 "$work/run" \
  -- "$build/melsep" -b -j 1 -C out "$images/collection-1000" \
  -- "$build/bench/batch_floor" "$images/collection-1000.list" "$images/kinds" out
diff -r "$work/loop-out" "$work/run/out"  # the floor's files, the loop's
echo "== (6) peak memory of one batch run, 1000 images (A) and 10 images (B)"
"$build/bench/run_pairs" --quiet 11 3 "$work/run" \
  -- "$build/melsep" -b -j 1 -C out "$images/collection-1000" \
  -- "$build/melsep" -b -j 1 -C out "$images/collection-10"

# The default -j: one worker for each processor this process may use, up
# to 8; the floor gets as many threads.
jobs=$(nproc)
jobs=$((jobs < 8 ? jobs : 8))
echo "== (7) one batch run, default -j ($jobs) (A), against a shell loop of single runs (B), 1000 images"
"$build/bench/run_pairs" --quiet 11 1 "$work/run" \
  -- "$build/melsep" -b -C out "$images/collection-1000" \
  -- bash "$work/loop.sh" "$images/collection-1000.list"
(cd "$work/run" && rm -rf out && "$build/melsep" -b -C out "$images/collection-1000" >/dev/null 2>&1)
diff -r "$work/loop-out" "$work/run/out"  # the side-by-side batch's files, the loop's
echo "== (8) that batch (A) against the batch floor program on $jobs threads (B)"
"$build/bench/run_pairs" --quiet "$pairs" 3 "$work/run" \
  -- "$build/melsep" -b -C out "$images/collection-1000" \
  -- "$build/bench/batch_floor" --threads "$jobs" "$images/collection-1000.list" "$images/kinds" out
memory=/dev/shm/melsep-compare
rm -rf "$memory"
mkdir -p "$memory/run"
cp -r "$images" "$memory/images"
sed "s|$images|$memory/images|g" "$images/collection-1000.list" >"$memory/images/collection-1000.list"
echo "== (9) as (7), the images and the folders in memory ($memory)"
"$build/bench/run_pairs" --quiet 11 1 "$memory/run" \
  -- "$build/melsep" -b -C out "$memory/images/collection-1000" \
  -- bash "$work/loop.sh" "$memory/images/collection-1000.list"
rm -rf "$memory"
echo "== (10) peak memory of one batch run, 1000 images, -j 8 (A) and -j 1 (B)"
"$build/bench/run_pairs" --quiet 11 3 "$work/run" \
  -- "$build/melsep" -b -j 8 -C out "$images/collection-1000" \
  -- "$build/melsep" -b -j 1 -C out "$images/collection-1000"

echo "== (11) the static program (A) against the dynamic one (B), sample image"
"$build/bench/run_pairs" "$pairs" 20 "$work/run" \
  -- "$static" "$work/images/ordinary.d88" -- "$build/melsep" "$work/images/ordinary.d88"
diff -r "$work/expected" "$work/run"
echo "== (12) the static program (A) against the floor program linked the same way (B), sample image"
"$build/bench/run_pairs" "$pairs" 20 "$work/run" \
  -- "$static" "$work/images/ordinary.d88" -- "$work/floor-static"
echo "== (13) the static program (A) against the floor program of (1) (B), sample image"
"$build/bench/run_pairs" "$pairs" 20 "$work/run" \
  -- "$static" "$work/images/ordinary.d88" -- "$work/floor"

put=$work/put
mkdir -p "$put"
cp "$work/images/ordinary.d88" "$put/"
(cd "$put" && "$build/melsep" ordinary.d88 >/dev/null && "$build/melsep" -p ordinary.d88 >"$work/put-progress")
{
  echo '#include <fcntl.h>'
  echo '#include <unistd.h>'
  echo '#include <cstdio>'
  echo "const unsigned char progress[] = {$(bytes "$work/put-progress")};"
  echo 'int main() {'
  echo '  std::fwrite(progress, 1, sizeof progress, stdout);'
  echo '  int fd = open("ordinary.d88", O_WRONLY);'
  echo '  if (fd < 0) return 1;'
  index=0
  while read -r offset length; do
    offset=$((offset))  # the listing gives it in hex
    dd if="$put/ordinary.d88" of="$work/sector" bs=1 skip="$offset" count="$length" status=none
    echo "  { static const unsigned char bytes$index[] = {$(bytes "$work/sector")};"
    echo "    if (pwrite(fd, bytes$index, sizeof bytes$index, $offset) != sizeof bytes$index) return 1; }"
    index=$((index + 1))
  done < <(cd "$put" && "$build/melsep" -p -lv ordinary.d88 |
             sed -n 's/^  sector C[0-9]* H[0-9]* R[0-9]* at \(0x[0-9A-F]*\), \([0-9]*\) bytes.*/\1 \2/p')
  echo '  return close(fd) != 0;'
  echo '}'
} >"$work/put_floor.cpp"
c++ -O2 -std=c++17 -o "$work/put_floor" "$work/put_floor.cpp"
echo "== (14) a put into the sample image in place (A) against a floor program that writes the same sectors' bytes in place (B)"
"$build/bench/run_pairs" --replace "$pairs" 20 "$put" \
  -- "$build/melsep" -p ordinary.d88 -- "$work/put_floor"
cmp "$work/images/ordinary.d88" "$put/ordinary.d88"  # both wrote what was there
test "$index" -gt 0  # the floor wrote sectors

echo "== (15) a cut with --sums=sha256 (A) against a plain cut (B), sample image"
"$build/bench/run_pairs" "$pairs" 20 "$work/run" \
  -- "$build/melsep" --sums=sha256 "$work/images/ordinary.d88" -- "$build/melsep" "$work/images/ordinary.d88"
if [ -n "${MELSEP_BEFORE:-}" ]; then
  echo "== (16) -l --json (A) against -l --json of $MELSEP_BEFORE (B), sample image"
  "$build/bench/run_pairs" "$pairs" 20 "$work/run" \
    -- "$build/melsep" -l --json "$work/images/ordinary.d88" -- "$MELSEP_BEFORE" -l --json "$work/images/ordinary.d88"
fi

echo "== (17) a batch of ${MELSEP_MANY_IMAGES:-100000} images against one of 1000, -j 1 and the default -j: time an image and peak memory"
# In memory, as (9): the disk's writeback would time itself.
python3 bench/many_images.py "$build/melsep" "$images/kinds" /dev/shm/melsep-many "${MELSEP_MANY_IMAGES:-100000}" 3
