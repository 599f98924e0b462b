#!/usr/bin/env bash
# The plug-in's own share of one successful call on loopback: the "rest" row
# of userstat-host --timing (the call's time less every tool run, name
# lookup, host service and log record), median of RUNS calls (default 40),
# each in a fresh process and a private network namespace with only
# loopback, as an installer makes its one call. Then the same with a listing
# of 256 processors bind-mounted over /proc/cpuinfo in a private mount
# namespace, since the CPU record reads the whole listing, and with an empty
# file there: the difference from that row is what reading the listing costs.
#
#   bench/plugin_share.sh [BUILD]    BUILD: default build/x86-64 (not built here)
#
# Needs root for the namespaces. Prints the date and machine, the command of one run,
# the median, lowest and highest rest and the median total for each listing,
# and the whole table of the last run with the 256-processor listing.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/measured_on.sh
. bench/measured_on.sh

build=${1:-build/x86-64}
runs=${RUNS:-40}
host=$build/userstat-host
[ -x "$host" ] || { echo "plugin_share: no $host; build it first" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "plugin_share: needs root for the namespaces" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A product database, so that the product pipeline runs as on a machine that
# has the products.
mkdir -p "$work/home/zarvo/kmx/db"
printf 'Name=suite\nUpdateID=suite-2026.1\n' >"$work/home/zarvo/kmx/db/suite.db"

# This machine's first processor block, numbered 0 to 255.
awk 'BEGIN { RS = "" } NR == 1 { block = $0 }
     END { for (i = 0; i < 256; i++) { sub(/processor\t: [0-9]+/, "processor\t: " i, block); print block "\n" } }' \
  /proc/cpuinfo >"$work/cpuinfo-256"
: >"$work/cpuinfo-empty"

call=("$host" --serve --templates examples --vars examples/gui-success.vars --log "$work/install.log" --timing)

# One call; $1: a listing to mount over /proc/cpuinfo, or empty.
one_call() {
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  HOME=$work/home TMPDIR=$work unshare --net --mount -- sh -c '
    ip link set lo up || exit 1
    if [ -n "$1" ]; then mount --bind "$1" /proc/cpuinfo || exit 1; fi
    shift
    exec "$@"' sh "$1" "${call[@]}"
}

# Median, lowest and highest of the numbers on standard input.
spread() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%8.3f %8.3f %8.3f", m, v[1], v[NR] }'
}

row() { awk -v what="$1" '$1 == what { print $2 }'; }

measure() {  # $1: the label, $2: the listing or empty
  : >"$work/rest"
  : >"$work/total"
  for _ in $(seq "$runs"); do
    one_call "$2" >"$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
    grep -q '^userstat-host: send_user_stat returned 0$' "$work/out" || { cat "$work/out" >&2; exit 1; }
    row rest <"$work/out" >>"$work/rest"
    row total <"$work/out" >>"$work/total"
  done
  printf '  %-32s %s %8.3f\n' "$1" "$(spread <"$work/rest")" "$(spread <"$work/total" | awk '{ print $1 }')"
}

measured_on
echo "plug-in: $build/libuserstat.so"
echo "one run: HOME=<database> unshare --net --mount -- ${call[*]//$work/<work>}"
echo "the plug-in's own share (rest row) of a successful call on loopback, ms, $runs runs each:"
printf '  %-32s %8s %8s %8s %8s\n' "/proc/cpuinfo" median lowest highest total
measure "this machine's ($(grep -c '^processor' /proc/cpuinfo) processors)" ""
measure "an empty file" "$work/cpuinfo-empty"
measure "256 processors" "$work/cpuinfo-256"
echo "the last run's table (256 processors):"
sed -n '/^userstat-host: timing of send_user_stat/,/^  total/p' "$work/out" | sed "s|$work|<work>|g"
