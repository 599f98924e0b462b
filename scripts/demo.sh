#!/usr/bin/env bash
# Builds the plug-in and the stand-in installer, then runs one complete call
# against the embedded loopback receiver with the example templates and the
# variables of a successful graphical installation. Extra arguments go to
# userstat-host (for example --set KOVA_EXIT_CODE=4). With --collector first,
# the plug-in posts to userstat-collector instead, which then prints its report.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset x86-64 >/dev/null
cmake --build --preset x86-64 -j "$(nproc)" --target userstat userstat-host >/dev/null

if [ "${1:-}" != --collector ]; then
  exec build/x86-64/userstat-host --serve --templates examples --vars examples/gui-success.vars "$@"
fi
# --collector: the statistics server receives the post, then reports on it.
shift
cmake --build --preset x86-64 -j "$(nproc)" --target userstat-collector >/dev/null
build/x86-64/userstat-collector --db build/demo.sqlite --listen 127.0.0.1:18080 --no-dashboard &
collector=$!
trap 'kill "$collector" 2>/dev/null; wait "$collector" 2>/dev/null' EXIT
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/18080) 2>/dev/null && break; sleep 0.05; done
build/x86-64/userstat-host --templates examples --vars examples/gui-success.vars \
  --set INSTALL_STATISTICS_SERVER_ADDRESS=http://127.0.0.1:18080/statistics "$@"
build/x86-64/userstat-collector report --db build/demo.sqlite
