#!/usr/bin/env bash
# Installs what the builds need on a Debian machine, only what is missing.
#   tools/setup.sh host   the host builds (tests, benchmarks)
#   tools/setup.sh all    also the mingw-w64 cross toolchain of the windows build
#   tools/setup.sh wine   Wine and Xvfb, for the fidelity test of the stand-in
# The package manager's own output goes to build/setup.log.
set -euo pipefail
cd "$(dirname "$0")/.."

host_packages=(cmake ninja-build g++ git libgtest-dev libgmock-dev libbenchmark-dev libsndfile1-dev
  libfreetype-dev libpng-dev libfontconfig-dev fonts-liberation2 clang libclang-rt-14-dev)
windows_packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64)
wine_packages=(wine64 xvfb xauth)

case "${1:-all}" in
  host) packages=("${host_packages[@]}") ;;
  all) packages=("${host_packages[@]}" "${windows_packages[@]}") ;;
  wine) packages=("${wine_packages[@]}") ;;
  *) echo "usage: tools/setup.sh [host|all|wine]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
mkdir -p build
log=build/setup.log
if ! { "${sudo_cmd[@]}" apt-get update -qq &&
       DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
         --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  echo "setup: apt-get failed; its output:" >&2
  cat "$log" >&2
  exit 1
fi
