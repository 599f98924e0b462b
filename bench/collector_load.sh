#!/usr/bin/env bash
# Load on userstat-collector with wrk, beside nginx answering "return 200" on
# the same machine in the same run as the floor of HTTP handling. Each runs
# with a new connection for every request (Connection: close, as installers
# connect) and with keep-alive; the collector also with 30% repeats, and on
# stores already holding 100,000 and 1,000,000 documents, where the report's
# time is measured too, and with 1,000 idle and 1,000 trickling connections
# held open beside the new-connection row. SQLite always; PostgreSQL when
# Debian's postgresql-15 is installed, then also one and two collectors on one
# PostgreSQL behind nginx.
#   bench/collector_load.sh            (as root: PostgreSQL runs as nobody)
# Settings: DURATION (s, 10), THREADS (4), CONNECTIONS (64), SIZES ("100000 1000000"),
# ENGINES ("sqlite postgresql"), PAIRS (1: the rows behind nginx, one collector
# then two, run that many times in turn, so that a shared machine's load
# falls on both alike).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
# shellcheck source=bench/measured_on.sh
. bench/measured_on.sh
# shellcheck source=bench/loopback_load.sh
. bench/loopback_load.sh

duration=${DURATION:-10}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}
sizes=${SIZES:-100000 1000000}

# The hostile connections and wrk's need descriptors beyond the usual 1024.
ulimit -n "$(ulimit -Hn)"
cmake --preset x86-64 >/dev/null
cmake --build --preset x86-64 -j "$(nproc)" --target userstat-collector collector_fill >/dev/null
collector=$source/build/x86-64/userstat-collector
fill=$source/build/x86-64/bench/collector_fill

work=$(mktemp -d /tmp/collector-bench.XXXXXX)
chmod 755 "$work"  # PostgreSQL runs as nobody inside it
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${pg_data:-}" ]; then as_owner /usr/lib/postgresql/15/bin/pg_ctl -D "$pg_data" -m immediate stop >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

split_cores
measured_on
echo "cores: server $server_cores, wrk $wrk_cores; wrk $threads threads, $connections connections, ${duration}s"

# run_wrk LABEL PORT CLOSE REPEATS -> prints a row; leaves requests/s in $rate
run_wrk() {
  local label=$1 port=$2 close=$3 repeats=$4 out
  out=$(CONNECTION_CLOSE=$close REPEAT_SHARE=$repeats taskset -c "$wrk_cores" wrk -t "$threads" \
    -c "$connections" -d "${duration}s" --latency -s bench/collector_post.lua "http://127.0.0.1:$port/statistics")
  rate=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  errors=$(awk '/Non-2xx|Socket errors/ { $1 = $1; print }' <<<"$out" | paste -sd ';' -)
  printf '%-44s %10s req/s  p50 %8s  p99 %8s  %s\n' "$label" "$rate" "$p50" "$p99" "${errors:-}"
}

echo
echo "=== nginx, return 200"
nginx_port=$(port_of)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $half;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    location / { return 200; }
  }
}
CONF
taskset -c "$server_cores" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_port "$nginx_port"
run_wrk "nginx, new connections" "$nginx_port" 1 0
nginx_close=$rate
run_wrk "nginx, keep-alive" "$nginx_port" 0 0
nginx_keep=$rate
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true

# collector_run LABEL DB: the collector on DB, then the wrk rows.
start_collector() {
  local db=$1
  port=$(port_of)
  taskset -c "$server_cores" "$collector" --db "$db" --listen "127.0.0.1:$port" --no-dashboard 2>"$work/collector.log" &
  collector_pid=$!
  pids+=("$collector_pid")
  wait_port "$port"
}
stop_collector() {
  kill -TERM "$collector_pid"
  wait "$collector_pid" 2>/dev/null || true
}
count_of() { "$collector" report --db "$1" --format json | python3 -c 'import json,sys; print(json.load(sys.stdin)["documents"])'; }

# stored_rate LABEL DB CLOSE REPEATS: documents stored per second, from the
# store's own count before and after.
stored_rate() {
  local label=$1 db=$2 close=$3 repeats=$4 before after
  before=$(count_of "$db")
  run_wrk "$label" "$port" "$close" "$repeats"
  after=$(count_of "$db")
  stored=$(( (after - before) / duration ))
  printf '%-44s %10s documents stored/s (%s%% of nginx, new connections)\n' "" "$stored" \
    "$(awk -v a="$stored" -v b="$nginx_close" 'BEGIN { printf "%.0f", 100 * a / b }')"
}

report_time() {
  local db=$1 start end
  start=$(date +%s.%N)
  "$collector" report --db "$db" --format json >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

# summary_time DB: the dashboard's data request over DB, GET /api/summary
# without filters as the page first makes it, through a collector started for
# it alone, in seconds.
summary_time() {
  local db=$1 dashboard_port pid
  dashboard_port=$(port_of)
  taskset -c "$server_cores" "$collector" --db "$db" --listen 127.0.0.1:0 \
    --dashboard-listen "127.0.0.1:$dashboard_port" 2>>"$work/collector.log" &
  pid=$!
  wait_port "$dashboard_port"
  curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:$dashboard_port/api/summary"
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
}

bench_engine() {
  local engine=$1 new_db=$2
  echo
  echo "=== userstat-collector, $engine"
  local db
  db=$($new_db empty)
  start_collector "$db"
  stored_rate "$engine, empty, new connections" "$db" 1 0
  empty_rate=$stored
  # The same row with hostile connections held open beside it, on wrk's cores.
  taskset -c "$wrk_cores" bench/hostile_connections.py "$port" 1000 1000 &
  hostile_pid=$!
  pids+=("$hostile_pid")
  sleep 3
  stored_rate "$engine, new connections, 1000 idle + 1000 trickling" "$db" 1 0
  kill -TERM "$hostile_pid"
  wait "$hostile_pid" 2>/dev/null || true
  echo "$engine ingest beside the hostile connections: $(awk -v a="$stored" -v b="$empty_rate" 'BEGIN { printf "%.0f", 100 * a / b }')% of the rate without them"
  stored_rate "$engine, keep-alive" "$db" 0 0
  stored_rate "$engine, new connections, 30% repeats" "$db" 1 0.3
  stop_collector
  echo "$engine report over $(count_of "$db") documents: $(report_time "$db") s"
  for size in $sizes; do
    db=$($new_db "n$size")
    local start end
    start=$(date +%s)
    "$fill" "$db" "$size"
    end=$(date +%s)
    echo "$engine filled with $size documents in $((end - start)) s; report: $(report_time "$db") s"
    start_collector "$db"
    stored_rate "$engine, $size stored, new connections" "$db" 1 0
    echo "$engine ingest at $size: $(awk -v a="$stored" -v b="$empty_rate" 'BEGIN { printf "%.0f", 100 * a / b }')% of the empty store's"
    stop_collector
    echo "$engine report over $(count_of "$db") documents: $(report_time "$db") s"
    echo "$engine dashboard data request over $(count_of "$db") documents: $(summary_time "$db") s"
  done
}

# The guide's nginx block for several collectors with the collectors at
# PORTS (one or more), listening on NGINX_PORT without TLS.
nginx_for_collectors() {
  local nginx_port=$1
  shift
  python3 - "$nginx_port" "$@" <<'PY'
import re, sys
guide = open("docs/collector.md").read()
block = next(b for b in re.findall(r"```nginx\n(.*?)```", guide, re.S) if "non_idempotent" in b)
servers = "".join(f"  server 127.0.0.1:{p};\n" for p in sys.argv[2:])
block = re.sub(r"(  server 10\.0\.0\.\d+:8080;\n)+", servers, block)
block = block.replace("listen 443 ssl;", f"listen 127.0.0.1:{sys.argv[1]} backlog=4096;")
print("".join(l + "\n" for l in block.splitlines() if "ssl_certificate" not in l))
PY
}

# Two collectors on one PostgreSQL against one, both behind nginx with the
# guide's block for several collectors: wrk's new connections end at nginx,
# as installers' do in that set-up, and the two rows differ only in the
# second collector. nginx, the collectors and PostgreSQL share the server's
# cores.
bench_behind_nginx() {
  echo
  echo "=== userstat-collector, PostgreSQL, behind nginx"
  local count db pid i pair
  local -a ports started behind=(0 0 0)
  for pair in $(seq "${PAIRS:-1}"); do for count in 1 2; do
    db=$(new_postgresql "behind${pair}_$count")
    ports=()
    started=()
    for ((i = 0; i < count; i++)); do
      port=$(port_of)
      taskset -c "$server_cores" "$collector" --db "$db" --listen "127.0.0.1:$port" --no-dashboard \
        2>>"$work/collector.log" &
      pid=$!
      pids+=("$pid")
      started+=("$pid")
      wait_port "$port"
      ports+=("$port")
    done
    local front_port
    front_port=$(port_of)
    local front=$work/front${pair}_$count
    mkdir -p "$front"
    cat >"$front/nginx.conf" <<CONF
worker_processes $half;
pid $front/nginx.pid;
error_log $front/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $front/body;
  proxy_temp_path $front/proxy;
$(nginx_for_collectors "$front_port" "${ports[@]}")
}
CONF
    taskset -c "$server_cores" nginx -c "$front/nginx.conf" -p "$front" &
    pid=$!
    pids+=("$pid")
    started+=("$pid")
    wait_port "$front_port"
    port=$front_port
    stored_rate "PostgreSQL, $count collector(s), nginx, new conn." "$db" 1 0
    behind[count]=$((behind[count] + stored))
    for pid in "${started[@]}"; do kill -TERM "$pid"; done
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  done; done
  echo "PostgreSQL behind nginx, ${PAIRS:-1} pair(s): two collectors store $(awk -v a="${behind[2]}" -v b="${behind[1]}" \
    'BEGIN { printf "%.0f", 100 * a / b }')% of one collector's documents per second"
}

engines=${ENGINES:-sqlite postgresql}
new_sqlite() { echo "$work/$1.sqlite"; }
case " $engines " in *" sqlite "*) bench_engine SQLite new_sqlite ;; esac

as_owner() { if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; else "$@"; fi; }
if [ -x /usr/lib/postgresql/15/bin/initdb ] && [[ " $engines " == *" postgresql "* ]]; then
  pg_port=$(port_of)
  mkdir -p "$work/pg"
  [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$work/pg"
  pg_data=$work/pg/data
  as_owner /usr/lib/postgresql/15/bin/initdb -D "$pg_data" -U postgres --auth=trust -E UTF8 --no-locale >/dev/null
  as_owner taskset -c "$server_cores" /usr/lib/postgresql/15/bin/pg_ctl -D "$pg_data" -l "$work/pg/log" -w \
    -o "-p $pg_port -c listen_addresses=127.0.0.1 -k $work/pg -c max_connections=200" start >/dev/null
  new_postgresql() {
    psql -q -h 127.0.0.1 -p "$pg_port" -U postgres -d postgres -c "CREATE DATABASE $1" >/dev/null
    echo "postgresql://postgres@127.0.0.1:$pg_port/$1"
  }
  bench_engine PostgreSQL new_postgresql
  bench_behind_nginx
fi

echo
echo "nginx: new connections $nginx_close req/s, keep-alive $nginx_keep req/s"
