#!/usr/bin/env bash
# The smoke test of the windows build's ASIO driver DLL under Wine:
#   run-asio-smoke.sh SMOKE_EXE DLL WORK_DIR
# Exits with the smoke program's result (0: every step as it should be),
# 77 (skipped) when wine64 cannot be installed or, outside CI, there is no
# windows build.
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: run-asio-smoke.sh SMOKE_EXE DLL WORK_DIR" >&2
  exit 2
fi
exe=$1 dll=$2 work=$3
root="$(cd "$(dirname "$0")/../../.." && pwd)"
skip() { echo "asio-smoke: SKIPPED: $*"; exit 77; }
fail() { echo "asio-smoke: FAILED: $*"; exit 1; }

for file in "$exe" "$dll"; do
  if [ ! -f "$file" ]; then
    # CI builds the windows preset first, so there a missing file is a fault.
    [ -z "${CI:-}" ] || fail "no windows build of $file"
    skip "no windows build of $file (cmake --preset windows && cmake --build --preset windows)"
  fi
done
"$root/tools/setup.sh" wine || skip "wine64 could not be installed (tools/setup.sh wine)"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || true)
[ -n "$wine" ] || fail "wine64 is installed but no wine64 program was found"

rm -rf "$work"
mkdir -p "$work/prefix"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Whatever happens, no Wine process of this prefix outlives the test.
trap '"${wine%/*}/wineserver" -k >/dev/null 2>&1 || true' EXIT
timeout 240 "$wine" wineboot -i >"$work/wineboot.log" 2>&1 ||
  { cat "$work/wineboot.log"; fail "wineboot did not set the prefix up"; }
timeout 120 "$wine" "$exe" "Z:${dll//\//\\}"
result=$?
echo "asio-smoke: exit code $result"
exit $result
