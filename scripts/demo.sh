#!/usr/bin/env bash
# Builds the plug-in and the stand-in installer, then runs one complete call
# against the embedded loopback receiver with the example templates and the
# variables of a successful graphical installation. Extra arguments go to
# userstat-host (for example --set KOVA_EXIT_CODE=4).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset x86-64 >/dev/null
cmake --build --preset x86-64 -j "$(nproc)" --target userstat userstat-host >/dev/null

exec build/x86-64/userstat-host --serve --templates examples --vars examples/gui-success.vars "$@"
