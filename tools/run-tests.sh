#!/usr/bin/env bash
# Builds every preset from a clean tree and runs every test: the host build,
# the same tests under ASan+UBSan and under TSan, and the windows cross build.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(nproc)
rm -rf build/host build/host-asan build/host-tsan build/windows

cmake --preset host -DQ57_WERROR=ON
cmake --build --preset host -j "$jobs"

cmake --preset windows -DQ57_WERROR=ON
cmake --build --preset windows -j "$jobs"

cmake --preset host-asan -DQ57_WERROR=ON
cmake --build --preset host-asan -j "$jobs"
ctest --preset host-asan -j "$jobs"

cmake --preset host-tsan -DQ57_WERROR=ON
cmake --build --preset host-tsan -j "$jobs"
ctest --preset host-tsan -j "$jobs"

# Last, so that its summary closes the output.
ctest --preset host -j "$jobs"
