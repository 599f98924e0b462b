#!/usr/bin/env bash
# Builds both deliverables (x86-64 and 32-bit x86) with warnings as errors and
# runs every test against each, then the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a
# bounded time (FUZZ_SECONDS, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)
for preset in x86-64 i386 asan; do
  echo "=== $preset: build"
  cmake --preset "$preset" -DUSERSTAT_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$jobs"
done
scripts/fuzz.sh
