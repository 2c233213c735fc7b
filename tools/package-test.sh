#!/usr/bin/env bash
# Builds the .deb, checks it with lintian, unpacks it into a scratch root
# with dpkg -x, runs the installed natjoin on the bundled example and checks
# its manual page.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset package >/dev/null
deb=$(ls build/release/natjoin_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
echo "== $deb"
dpkg -c "$deb"
# Any error or warning fails; root is told that it should not be root.
lintian --fail-on error,warning "$deb" 2> >(grep -v 'root privileges' >&2)
echo "lintian finds no error and no warning"

"$root/usr/bin/natjoin" examples/university.txt "$root/out.txt" 2>"$root/err.txt"
cmp tests/cli/university/stderr.txt "$root/err.txt"
cmp tests/cli/university/out.txt "$root/out.txt"
echo "installed natjoin gives the expected result"

warnings=$(man --warnings -l "$root/usr/share/man/man1/natjoin.1.gz" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "natjoin.1: $warnings" >&2
  exit 1
fi
echo "natjoin.1 renders without warnings"

zip=$(ls build/windows/natjoin-*.zip 2>/dev/null || true)
if [ -n "$zip" ]; then
  echo "== $zip"
  cmake -E tar tf "$zip"
  for file in natjoin.exe README.txt LICENSE.txt examples/university.txt; do
    cmake -E tar tf "$zip" | grep -q "/$file\$" || { echo "$zip lacks $file" >&2; exit 1; }
  done
fi
