#!/usr/bin/env bash
# The main job: builds the host preset and runs a session on the simulated
# machine: the USB audio device plugged in, q57mzusbdrv loaded by the PnP
# manager, an ASIO host streaming a tone through the device in loopback.
# Arguments go to the session tool (tools/machine; --help lists them).
# Then the ASIO session: the ASIO driver loaded by a host (tools/asio-host).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh host
mkdir -p build
cmake --preset host >build/configure-host.log 2>&1 ||
  { cat build/configure-host.log >&2; exit 1; }
cmake --build --preset host -j "$(nproc)" --target q57_machine q57_asio_session -- --quiet
build/host/tools/machine/q57_machine "$@"
build/host/tools/asio-host/q57_asio_session
