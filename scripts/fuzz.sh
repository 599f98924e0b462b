#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 60) from its committed seed corpus. A crash or a
# failed property stops the script with the reproducer's path.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
targets="make_string json_escape document vars_file"
# The collector is built where its libraries are, and then fuzzed too.
[ -x build/fuzz/fuzz/collector_ingest_fuzz ] && targets="$targets collector_ingest"
for target in $targets; do
  mkdir -p "$work/$target"
  echo "=== fuzzing $target for ${seconds}s"
  "build/fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$target-" "$work/$target" "fuzz/corpus/$target" 2>"$work/$target.log" || {
      tail -n 40 "$work/$target.log"
      mkdir -p build/fuzz-artifacts
      cp "$work/$target"-* build/fuzz-artifacts/ 2>/dev/null || true
      echo "fuzzing $target failed; reproducers in build/fuzz-artifacts"
      exit 1
    }
  grep -E "^stat::number_of_executed_units" "$work/$target.log" | sed "s/^/$target: /"
done
