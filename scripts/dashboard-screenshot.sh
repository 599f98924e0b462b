#!/usr/bin/env bash
# Makes docs/dashboard.png, the picture of the dashboard in the collector's
# guide: the browser test's run (the real plug-in's installations and the
# hostile ones, in a fresh store) with its full-page screenshot kept.
# PRESET picks the build (default x86-64), JOBS its parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${PRESET:-x86-64}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${JOBS:-6}" --target userstat-collector userstat-host userstat
build=build/$preset
run=(node tests/collector/dashboard/browser/dashboard_browser_test.mjs
  --collector "$build/userstat-collector" --host "$build/userstat-host" --plugin "$build/libuserstat.so"
  --examples examples --screenshot docs/dashboard.png)
# As root, in a private network namespace with only loopback, as the tests
# run, so that the plug-in's posts reach nothing but this collector.
if [ "$(id -u)" -eq 0 ]; then
  unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "${run[@]}"
else
  "${run[@]}"
fi
