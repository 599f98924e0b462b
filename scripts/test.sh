#!/usr/bin/env bash
# Builds both deliverables (x86-64 and 32-bit x86) with warnings as errors and
# runs every test against each, then the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a
# bounded time (FUZZ_SECONDS, default 60), then builds and checks every
# package. Each build is a workflow preset (cmake --workflow --preset
# ci-x86-64, ci-i386, ci-asan), so a developer gets exactly this build from
# the same command.
set -euo pipefail
cd "$(dirname "$0")/.."

# CI installs the packages once before it calls this script and says so.
scripts/install-deps.sh
export USERSTAT_DEPS_INSTALLED=1
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

# As root everything runs in a private network namespace with only loopback,
# so that nothing the tests start (the plug-in's name lookups, curl, wget)
# can reach beyond this machine. The build needs no network, so the whole
# workflow runs in there. Without root, the namespace tests skip.
in_private_network() {
  if [ "$(id -u)" -eq 0 ]; then
    unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

# The i386 tree first: the package check of the x86-64 tree packs both.
for preset in ci-i386 ci-x86-64 ci-asan; do
  echo "=== $preset"
  in_private_network cmake --workflow --preset "$preset"
done
scripts/fuzz.sh
echo "=== packages"
in_private_network ctest --preset package
