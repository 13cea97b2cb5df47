#!/usr/bin/env bash
# 100 (or $1) cycles of plug-in, streaming and surprise removal with the
# ASIO host holding its mappings, on the simulated machine; reports the pool
# blocks left and verifier stops (the goal is 0 of each). Not part of CI.
set -euo pipefail
exec "$(dirname "$0")/run-main.sh" --soak "${1:-100}"
