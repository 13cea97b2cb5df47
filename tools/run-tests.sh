#!/usr/bin/env bash
# Builds every preset from a clean tree and runs every test: the windows
# cross build, then the tests under ASan+UBSan, under TSan, the fidelity test
# of the stand-in against the windows build under Wine, and the plain host
# build's tests last, so that their summary closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh all

jobs=$(nproc)
rm -rf build/host build/host-asan build/host-tsan build/windows build/fuzz

section() { printf '\n===== %s =====\n' "$1"; }

section "windows: mingw-w64 cross build"
cmake --preset windows -DQ57_WERROR=ON
cmake --build --preset windows -j "$jobs"

section "tests under ASan+UBSan (host-asan)"
cmake --preset host-asan -DQ57_WERROR=ON
cmake --build --preset host-asan -j "$jobs"
ctest --preset host-asan -j "$jobs"

section "tests under TSan (host-tsan)"
cmake --preset host-tsan -DQ57_WERROR=ON
cmake --build --preset host-tsan -j "$jobs"
ctest --preset host-tsan -j "$jobs"

section "control protocol fuzzer, brief (clang, ASan+UBSan)"
tools/fuzz-control.sh -runs=20000 -seed=1

section "fidelity: the windows gallery under Wine against the stand-in"
cmake --preset host -DQ57_WERROR=ON
cmake --build --preset host -j "$jobs"
ctest --preset host -L wine --verbose

section "tests on the host build (host)"
ctest --preset host -j "$jobs" -LE wine
