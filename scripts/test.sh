#!/usr/bin/env bash
# Builds both deliverables (x86-64 and 32-bit x86) with warnings as errors and
# runs every test against each, then the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a
# bounded time (FUZZ_SECONDS, default 60), then builds and checks every
# package.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

# As root the tests run in a private network namespace with only loopback,
# so that nothing they start (the plug-in's name lookups, curl, wget) can
# reach beyond this machine. Without root, the namespace tests skip.
run_tests() {
  if [ "$(id -u)" -eq 0 ]; then
    unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

for preset in x86-64 i386 asan; do
  echo "=== $preset: build"
  cmake --preset "$preset" -DUSERSTAT_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  run_tests ctest --preset "$preset" -j "$jobs"
done
scripts/fuzz.sh
echo "=== packages"
scripts/check-packages.sh
