#!/usr/bin/env bash
# Cross-builds melsep.exe and the test suite for 64-bit Windows (MinGW-w64),
# runs every test under Wine, packs the zip, and checks that the sample cut
# under Wine gives the same files, and the same progress lines but for
# Windows' line ends, as the native build.
set -euo pipefail
cd "$(dirname "$0")/../.."

packages=(g++-mingw-w64-x86-64-posix wine64 libgtest-dev cmake groff-base unzip
          gettext python3 locales unicode-data)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64

cmake --workflow --preset sample >/dev/null
sample=$PWD/build/sample/sample.d88
native=build/windows-native-output
rm -rf "$native" && mkdir -p "$native"
(cd "$native" && ../sample/melsep "$sample" >progress)

# A fresh machine has no Wine prefix yet; make it before the tests time.
"$wine" cmd /c exit >/dev/null 2>&1 || true
if ! cmake --workflow --preset windows; then
  # Wine now and then fails to start a test's process at all (no output,
  # in milliseconds); one that fails a second time is a real failure.
  echo "windows: running the failed tests once more under Wine"
  ctest --preset windows --rerun-failed
  cpack --preset windows  # the workflow's step after the tests
fi

zip=$(echo build/windows/melsep-*-win64.zip)
listing=$(unzip -Z1 "$zip")
for file in melsep.exe README.md README.ja.md LICENSE CHANGELOG.md melsep.txt melsep-ja.txt \
            web/screenshots/en-light-1280.png web/screenshots/ja-dark-390.png; do
  grep -qx "$file" <<<"$listing" || { echo "$zip lacks $file"; exit 1; }
done
# Its text files end their lines as Windows' editors expect, in CR LF.
for file in README.md README.ja.md LICENSE CHANGELOG.md melsep.txt melsep-ja.txt; do
  if unzip -p "$zip" "$file" | grep -q $'[^\r]$\|^$'; then echo "$zip: $file has a line without CR LF"; exit 1; fi
done
if x86_64-w64-mingw32-objdump -p build/windows/melsep.exe | grep 'DLL Name' |
   grep -viE 'KERNEL32|msvcrt|SHELL32|bcrypt'; then
  echo "melsep.exe needs a DLL that Windows does not have"; exit 1
fi

out=build/windows-sample-output
rm -rf "$out" && mkdir -p "$out"
(cd "$out" && "$wine" ../windows/melsep.exe "$sample" | tr -d '\r' >progress)
diff -r "$native" "$out"

# A user whose Windows speaks Japanese (Wine takes it from the locale) gets
# the built-in catalog, in the code page of a Japanese Windows.
locales=$(mktemp -d)
localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8"
said=$( (LOCPATH=$locales LC_ALL=ja_JP.UTF-8 "$wine" build/windows/melsep.exe --bogus 2>&1 || true) |
        iconv -f CP932 -t UTF-8 | tr -d '\r')
rm -rf "$locales"
expected="melsep: --bogus: 認識できないオプションです
詳しくは 'melsep --help' を実行してください。"
if [[ $said != "$expected" ]]; then
  echo "windows: under a Japanese locale melsep.exe said:"; echo "$said"; exit 1
fi
echo "windows: every test passed under Wine, $zip made, sample outputs identical to the native ones, Japanese in code page 932"
