#!/usr/bin/env bash
# How long one call of send_user_stat holds the installer, for each outcome a
# server can give it. Every call goes through userstat-host with the real
# plug-in, the real curl and wget and the example templates, in a private
# network namespace with only loopback (and private mounts and host name, so
# that /etc/resolv.conf points at loopback too): nothing leaves the machine.
# The time is the call's own, from the log line "send_user_stat: start" to
# "send_user_stat: finish"; the host's start-up is not in it.
#
# The floor of a successful call is what it cannot avoid: the shell running
# curl, and the shell running the product pipeline. Both are timed alone,
# with the very commands the plug-in logged.
#
# Then, for each preset, bench/plugin_share.sh: the plug-in's own share of a
# successful call (the "rest" row of userstat-host --timing), outside this
# script's private mounts and host name, as that script runs alone.
#
# Usage: bench/call_cost.sh [PRESET...]     (default: x86-64; build them first)
#   RUNS=N        runs of each quick case, median shown (default 11)
#   SLOW_RUNS=N   runs of the cases that wait for curl's retries (default 3)
#   SKIP_LONG=1   leave out the cases that take 30 s and more
#   SHARE_RUNS=N  calls of bench/plugin_share.sh for each listing (default 40)
#   SKIP_SHARE=1  leave out bench/plugin_share.sh
# Needs root, or unprivileged user namespaces (bench/plugin_share.sh needs
# root; without it that part is left out).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/measured_on.sh
. bench/measured_on.sh

if [ -z "${CALL_COST_ISOLATED:-}" ]; then
  isolate=(unshare --net --mount --uts)
  [ "$(id -u)" -eq 0 ] || isolate=(unshare --user --map-root-user --net --mount --uts)
  CALL_COST_ISOLATED=1 "${isolate[@]}" -- sh -c 'ip link set lo up && exec "$@"' sh bash "$0" "$@"
  [ -z "${SKIP_SHARE:-}" ] || exit 0
  presets=("$@")
  [ ${#presets[@]} -gt 0 ] || presets=(x86-64)
  for preset in "${presets[@]}"; do
    echo
    echo "## The plug-in's own share, preset $preset"
    echo
    if [ "$(id -u)" -ne 0 ]; then
      echo "Left out: bench/plugin_share.sh needs root."
      continue
    fi
    echo '```'
    RUNS=${SHARE_RUNS:-40} bench/plugin_share.sh "build/$preset"
    echo '```'
  done
  exit 0
fi

runs=${RUNS:-11}
slow_runs=${SLOW_RUNS:-3}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(x86-64)

work=$(mktemp -d /tmp/call-cost.XXXXXX)
server_pids=()
stop_server() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
stop_all() {
  local pid
  for pid in "${server_pids[@]}"; do stop_server "$pid"; done
  rm -rf "$work"
}
trap stop_all EXIT

# A host name that /etc/hosts does not answer, so that the plug-in's own
# lookup reaches the name server as it does on most desktops; and a name
# server on loopback, where nothing answers unless a case starts one.
hostname call-cost-bench
printf 'nameserver 127.0.0.1\noptions timeout:5 attempts:2\n' >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf

# A product database, so that the call runs its pipeline.
mkdir -p "$work/home/zarvo/kmx/db"
for product in kcc kmx kdb kvt kpr; do
  printf 'Name=%s\nUpdateID=%s-2026.1\n' "$product" "$product" >"$work/home/zarvo/kmx/db/$product.ini"
done
export HOME=$work/home
mkdir -p "$work/temp/kova_user_stat"
cp examples/message_template.json examples/payload_template.json "$work/temp/kova_user_stat/"

median() { sort -g | awk '{v[NR] = $1} END {if (NR) printf "%.3f", v[int((NR + 1) / 2)]}'; }
minimum() { sort -g | head -n1 | awk '{printf "%.3f", $1}'; }
maximum() { sort -g | tail -n1 | awk '{printf "%.3f", $1}'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.6f\n", b - a}'; }

# Starts answer_server (ARGS) in the background; its request lines go to FILE
# and its process id to $server_pid.
start_server() {
  local file=$1
  shift
  "$answer_server" "$@" >"$file" &
  server_pid=$!
  server_pids+=("$server_pid")
  until grep -q '^listening$' "$file" 2>/dev/null; do sleep 0.01; done
}

# One call against ADDRESS. Prints "SECONDS STATUS" and leaves the log in
# $work/log.
call_once() {
  local address=$1 start="" finish="" line
  local -a host_args=(--plugin "$plugin" --vars examples/gui-success.vars --set "TEMP_FOLDER=$work/temp"
    --set "INSTALL_STATISTICS_SERVER_ADDRESS=$address" --log /dev/stdout)
  : >"$work/log"
  set +e
  {
    "$host" "${host_args[@]}" 2>&1
    echo "host-status $?"
  } | {
    while IFS= read -r line; do
      case $line in
        "info: send_user_stat: start") start=$EPOCHREALTIME ;;
        "info: send_user_stat: finish") finish=$EPOCHREALTIME ;;
        "host-status "*) echo "$(elapsed "$start" "$finish") ${line#host-status }" ;;
      esac
      printf '%s\n' "$line" >>"$work/log"
    done
  }
  set -e
}

# What the sender logged about the tools, in order.
outcome() {
  local words=() line
  while IFS= read -r line; do
    case $line in
      *"Failed to send statistics data by curl."*) words+=("curl failed") ;;
      *"Failed to send statistics data by wget."*) words+=("wget failed") ;;
      *"wget is not tried"*) words+=("wget not tried") ;;
      *"Statistics data was sent successfully"*) words+=("sent") ;;
    esac
  done <"$work/log"
  local IFS=,
  local joined="${words[*]}"
  echo "${joined//,/, }"
}

# One row: NAME RUN_COUNT ADDRESS [SERVER ARGS...]; with SERVER ARGS a fresh
# answer_server is started for each run.
row() {
  local name=$1 count=$2 address=$3
  shift 3
  local times=() status="" requests="" run
  for ((run = 1; run <= count; run++)); do
    [ $# -eq 0 ] || start_server "$work/requests" "$@"
    read -r seconds status < <(call_once "$address")
    times+=("$seconds")
    if [ $# -gt 0 ]; then
      stop_server "$server_pid"
      requests=$(awk '$1 != "listening" {print $1}' "$work/requests" | sort | uniq -c | awk '{printf "%s%d %s", sep, $1, $2; sep = ", "}')
    fi
  done
  local result="-1"
  [ "$status" = 0 ] && result=0
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$count" \
    "$(printf '%s\n' "${times[@]}" | median)" "$(printf '%s\n' "${times[@]}" | minimum)" \
    "$(printf '%s\n' "${times[@]}" | maximum)" "${requests:-none}" "$(outcome)" "$result"
}

# A row (same arguments) with a name server on loopback that reads every
# question and answers none; what it was asked is kept in name_server_notes.
name_server_notes=()
row_with_silent_name_server() {
  local name=$1
  start_server "$work/questions" 53 dns-silent
  local name_server=$server_pid
  row "$@"
  stop_server "$name_server"
  name_server_notes+=("Questions the silent name server read for \"$name\", in order: $(awk '
    $1 == "QUERY" { key = $2 " " $3; if (!(key in count)) order[++n] = key; count[key]++ }
    END { for (i = 1; i <= n; i++) printf "%s%s (%d times)", (i > 1 ? ", " : ""), order[i], count[order[i]] }
  ' "$work/questions")")
}

# The text of the log record that begins with HEAD, without HEAD: its first
# line and the "| " lines that continue it (the pipeline's tr argument is a
# line feed).
logged_record() {
  awk -v head="$1" '
    index($0, head) == 1 { text = substr($0, length(head) + 1); inside = 1; next }
    inside && /^\| / { text = text "\n" substr($0, 3); next }
    { inside = 0 }
    END { printf "%s", text }'
}

# Times COMMAND, run COUNT times through sh; prints the median.
time_shell() {
  local count=$1 command=$2 times=() run start
  for ((run = 1; run <= count; run++)); do
    start=$EPOCHREALTIME
    sh -c "$command" >/dev/null 2>&1 || true
    times+=("$(elapsed "$start" "$EPOCHREALTIME")")
  done
  printf '%s\n' "${times[@]}" | median
}

echo "# Call cost"
echo
measured_on
echo "System: $(sed -n 's/^PRETTY_NAME="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/os-release)"
echo "Tools: $(curl --version | head -n1 | cut -d' ' -f1-2), $(wget --version | head -n1 | cut -d' ' -f1-3)"
echo "Runs: $runs per quick case, $slow_runs per retried case, 1 per long case; times in seconds"

port=8100
url() { echo "http://127.0.0.1:$port/statistics"; }
for preset in "${presets[@]}"; do
  host=build/$preset/userstat-host
  plugin=build/$preset/libuserstat.so
  answer_server=build/$preset/bench/answer_server
  for file in "$host" "$plugin" "$answer_server"; do
    [ -x "$file" ] || [ -f "$file" ] || {
      echo "call_cost.sh: $file is missing; build the preset $preset first" >&2
      exit 1
    }
  done

  name_server_notes=()
  echo
  echo "## Preset $preset"
  echo
  echo "| Case | Runs | Median | Min | Max | Requests the server read | Sender's log | Result |"
  echo "|---|---|---|---|---|---|---|---|"
  port=$((port + 1))
  row "server answers 200" "$runs" "$(url)" "$port" 200
  success_log=$(cat "$work/log")
  row "closed port" "$runs" "http://127.0.0.1:9/statistics"
  closed_log=$(cat "$work/log")
  row "server name does not resolve" "$slow_runs" "http://stats.unresolvable.invalid/statistics"
  port=$((port + 1))
  row "server answers 404" "$runs" "$(url)" "$port" 404
  port=$((port + 1))
  row "server answers 302" "$runs" "$(url)" "$port" 302
  port=$((port + 1))
  row "server answers 500" "$slow_runs" "$(url)" "$port" 500
  if [ -z "${SKIP_LONG:-}" ]; then
    port=$((port + 1))
    row "server answers 503, Retry-After: 10" 1 "$(url)" "$port" 503 10
    port=$((port + 1))
    row "server answers 503, Retry-After: 3600" 1 "$(url)" "$port" 503 3600
    port=$((port + 1))
    row "server trickles its answer, a header line every 2 s" 1 "$(url)" "$port" trickle
    port=$((port + 1))
    row "server accepts and never answers" 1 "$(url)" "$port" silent
    port=$((port + 1))
    row_with_silent_name_server "name server never answers, server answers 200" 1 "$(url)" "$port" 200
    port=$((port + 1))
    row_with_silent_name_server "name server never answers, server given by name" 1 \
      "http://stats.example.invalid:$port/statistics" "$port" 200
    echo
    for note in "${name_server_notes[@]}"; do echo "$note"; done
  fi

  # The floor: the two commands of a successful call, as the plug-in logged
  # them (curl's is logged when it fails; it is pointed at the 200 server).
  pipeline=$(printf '%s\n' "$success_log" | logged_record "info: GetInstalledZarvoProducts: Get installed product cmd: ")
  curl_command=$(printf '%s\n' "$closed_log" | sed -n "s/^|  curl command: '\(.*\)'\$/\1/p")
  if [ -z "$pipeline" ] || [ -z "$curl_command" ]; then
    echo "call_cost.sh: the log holds no product pipeline or no curl command" >&2
    exit 1
  fi
  port=$((port + 1))
  start_server "$work/requests" "$port" 200
  curl_command=${curl_command//http:\/\/127.0.0.1:9\/statistics/$(url)}
  curl_floor=$(time_shell "$runs" "$curl_command")
  stop_server "$server_pid"
  pipeline_floor=$(time_shell "$runs" "$pipeline")
  echo
  echo "| Floor of a successful call | Median |"
  echo "|---|---|"
  echo "| \`sh\` running curl (200 server) | $curl_floor |"
  echo "| \`sh\` running the product pipeline | $pipeline_floor |"
  echo "| both | $(awk -v a="$curl_floor" -v b="$pipeline_floor" 'BEGIN {printf "%.3f", a + b}') |"
done
