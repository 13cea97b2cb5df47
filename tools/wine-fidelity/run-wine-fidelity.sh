#!/usr/bin/env bash
# The fidelity test: the windows build's control gallery runs under Wine on
# Xvfb, in a fresh prefix whose "Arial" is the Liberation Sans file the
# stand-in draws with, and its pictures are compared with the host gallery's.
#   run-wine-fidelity.sh GALLERY_EXE HOST_GALLERY COMPARE_GALLERY WORK_DIR
# Exits 0 when they agree, 1 when they do not or Wine failed (with Wine's
# output), 77 (skipped) when wine64 cannot be installed or, outside CI, there
# is no windows build.
set -uo pipefail

if [ "${1:-}" = "--in-x" ]; then
  # Under xvfb-run: prepare the prefix and run the gallery, time-limited.
  wine=$2 exe=$3 out=$4
  set -e
  echo "--- wineboot"
  if ! timeout 240 "$wine" wineboot -i; then
    # Setting up the prefix is the test bed's, not what is measured: one
    # more try in a clean prefix.
    echo "--- wineboot failed; once more in a clean prefix"
    timeout 30 "${wine%/*}/wineserver" -k || true
    rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
    timeout 240 "$wine" wineboot -i
  fi
  echo "--- registry"
  timeout 60 "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /d 'Liberation Sans' /f
  # Greyscale smoothing, as the stand-in draws text.
  timeout 60 "$wine" reg add 'HKCU\Control Panel\Desktop' /v FontSmoothing /d 2 /f
  timeout 60 "$wine" reg add 'HKCU\Control Panel\Desktop' /v FontSmoothingType /t REG_DWORD /d 1 /f
  echo "--- control-gallery.exe"
  timeout 120 "$wine" "$exe" "Z:${out//\//\\}"
  timeout 60 "${wine%/*}/wineserver" -w || true
  exit 0
fi

if [ $# -ne 4 ]; then
  echo "usage: run-wine-fidelity.sh GALLERY_EXE HOST_GALLERY COMPARE_GALLERY WORK_DIR" >&2
  exit 2
fi
exe=$1 host_gallery=$2 compare=$3 work=$4
root="$(cd "$(dirname "$0")/../.." && pwd)"
skip() { echo "wine-fidelity: SKIPPED: $*"; exit 77; }
fail() { echo "wine-fidelity: FAILED: $*"; exit 1; }

if [ ! -f "$exe" ]; then
  # CI builds the windows preset first, so there a missing program is a fault.
  [ -z "${CI:-}" ] || fail "no windows build of the gallery at $exe"
  skip "no windows build of the gallery at $exe (cmake --preset windows && cmake --build --preset windows)"
fi
"$root/tools/setup.sh" wine || skip "wine64 and xvfb could not be installed (tools/setup.sh wine)"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || true)
[ -n "$wine" ] || fail "wine64 is installed but no wine64 program was found"

rm -rf "$work"
mkdir -p "$work/prefix" "$work/windows" "$work/stand-in"
"$host_gallery" "$work/stand-in" || fail "the host gallery failed"

export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
log="$work/wine.log"
# Whatever happens, no Wine process of this prefix outlives the test.
trap '"${wine%/*}/wineserver" -k >/dev/null 2>&1 || true' EXIT
if ! timeout --kill-after=10 480 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  "$0" --in-x "$wine" "$exe" "$work/windows" >"$log" 2>&1; then
  echo "wine-fidelity: FAILED: the gallery did not run under Wine; its output:"
  cat "$log"
  exit 1
fi
for page in panel controls; do
  [ -f "$work/windows/$page.png" ] || { cat "$log"; fail "Wine's gallery wrote no $page.png"; }
done
"$compare" "$work/windows" "$work/stand-in" "$work" ||
  fail "the stand-in draws differently from Windows (pictures and <page>-diff.png in $work)"
