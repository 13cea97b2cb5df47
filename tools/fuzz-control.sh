#!/usr/bin/env bash
# Builds the control protocol's libFuzzer target with clang (ASan, UBSan and
# libFuzzer's coverage) in build/fuzz and runs it. Arguments go to libFuzzer;
# without any it runs for ten minutes. CI runs it briefly with -runs=N.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQ57_FUZZ=ON -DQ57_BENCHMARKS=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build build/fuzz --target usbdrv_control_fuzz -j "$(nproc)"
mkdir -p build/fuzz/corpus
if [ "$#" -eq 0 ]; then
  set -- -max_total_time=600
fi
exec build/fuzz/USBdrv/control/tests/usbdrv_control_fuzz -rss_limit_mb=4096 "$@" build/fuzz/corpus
