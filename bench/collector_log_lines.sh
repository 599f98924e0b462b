#!/usr/bin/env bash
# How many log lines a second a loaded userstat-collector writes, and how many
# bytes, at each --log-requests level: the collector on a new SQLite store
# with --log, wrk posting unique documents on kept-alive connections and with
# a new connection for each request, the lines counted in the file after.
#   bench/collector_log_lines.sh
# Settings: DURATION (s, 10), THREADS (4), CONNECTIONS (64).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/measured_on.sh
. bench/measured_on.sh
# shellcheck source=bench/loopback_load.sh
. bench/loopback_load.sh

duration=${DURATION:-10}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}

ulimit -n "$(ulimit -Hn)"
cmake --preset x86-64 >/dev/null
cmake --build --preset x86-64 -j "$(nproc)" --target userstat-collector >/dev/null
collector=$PWD/build/x86-64/userstat-collector

work=$(mktemp -d /tmp/collector-log-lines.XXXXXX)
collector_pid=
cleanup() {
  if [ -n "$collector_pid" ]; then kill "$collector_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

split_cores
measured_on
echo "cores: server $server_cores, wrk $wrk_cores; wrk $threads threads, $connections connections, ${duration}s"

# row LEVEL CLOSE LABEL
row() {
  local level=$1 close=$2 label=$3 port log out requests lines bytes
  port=$(port_of)
  log=$work/$level-$close.log
  taskset -c "$server_cores" "$collector" --db "$work/$level-$close.sqlite" --listen "127.0.0.1:$port" \
    --no-dashboard --log "$log" --log-requests "$level" 2>/dev/null &
  collector_pid=$!
  wait_port "$port"
  out=$(CONNECTION_CLOSE=$close REPEAT_SHARE=0 taskset -c "$wrk_cores" wrk -t "$threads" -c "$connections" \
    -d "${duration}s" -s bench/collector_post.lua "http://127.0.0.1:$port/statistics")
  kill -TERM "$collector_pid"
  wait "$collector_pid" || true
  collector_pid=
  requests=$(awk '/requests in/ { print $1 }' <<<"$out")
  lines=$(wc -l <"$log")
  bytes=$(wc -c <"$log")
  printf '%-40s %6d requests/s %6d lines/s %8d bytes/s\n' "$label, --log-requests $level" \
    $((requests / duration)) $((lines / duration)) $((bytes / duration))
}

for level in all errors; do
  row "$level" 0 "keep-alive"
  row "$level" 1 "new connections"
done
