#!/usr/bin/env bash
# Builds the host preset and runs the benchmarks of the engine, the ring
# buffer and the USB streams. Q57_USB_REALTIME_SECONDS sets the length of
# the USB streams' real-time run (60 s unless set; 0 skips it),
# Q57_ASIO_REALTIME_SECONDS that of the ASIO switches.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh host
mkdir -p build
cmake --preset host -DQ57_BENCHMARKS=ON >build/configure-host.log 2>&1 ||
  { cat build/configure-host.log >&2; exit 1; }
cmake --build --preset host -j "$(nproc)" -- --quiet
for bench in build/host/tools/bench/*_bench; do
  "$bench" --benchmark_min_time=0.2
done
