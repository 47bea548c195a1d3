#!/usr/bin/env bash
# Trace memory: the resident memory of `mall` before and after its first
# logged failure, whose line carries a stack trace named from the binary's
# debugging information, and under load while every call fails. On the demo
# shop, set up and pinned as in bench/load_lib.sh, for each `mall` (the
# tree's, and MALL_BEFORE_BINARY beside it when given, their order
# alternating round by round), each started afresh:
#
#   one call that succeeds, then TRACE_CONNECTIONS (64) wrk connections on
#   TRACE_CALL (GetList/header) for TRACE_SECONDS (10) s: the healthy load;
#   MariaDB stopped, one call (answered 500, its failure logged whole with
#   its stack); the same load again, every call failing; MariaDB restarted.
#
# It prints per `mall` the resident memory (VmRSS, and its anonymous and
# file-backed parts, in MB) after the first call, at the peak of the healthy
# load (sampled every 0.2 s), after the first failure, and at the peak of the
# failing load; the private resident memory of its children (the process that
# names the frames of stack traces) after the first failure, and how many are
# left 12 s after the failing load (that process ends 10 s after its last
# use); and the seconds that the first failing call and the one after it took
# (the first names its stack's frames).
#
#   bash bench/trace_memory.sh
#   MALL_BEFORE_BINARY=/path/to/old/mall TRACE_ROUNDS=2 bash bench/trace_memory.sh
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"

CALL="${TRACE_CALL:-GetList/header}"
CONNECTIONS="${TRACE_CONNECTIONS:-64}"
SECONDS_LOADED="${TRACE_SECONDS:-10}"
ROUNDS="${TRACE_ROUNDS:-1}"
AFTER_BINARY="${MALL_AFTER_BINARY:-}"
BEFORE_BINARY="${MALL_BEFORE_BINARY:-}"

load_setup
stop_mall
AFTER_BINARY="${AFTER_BINARY:-$BUILD_DIR/mall/mall}"
machine_line
echo "mall on cores $MALL_CPUS, MariaDB and Redis on $SERVER_CPUS, load on $LOAD_CPUS;" \
  "$CONNECTIONS connections on $CALL for ${SECONDS_LOADED}s, healthy then with MariaDB down"

load_call "$CALL"

# "<status> <seconds>" of one call.
call_status() {
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' --max-time 30 -X POST \
    "http://$MALL_ADDR/go/Mall/$METHOD" -H 'Content-Type: application/json' \
    -H "User-Token: $TOKEN" -d "$BODY" || true
}

# "VmRSS RssAnon RssFile" of mall now, in kB.
rss_now() {
  awk '$1 == "VmRSS:" { t = $2 } $1 == "RssAnon:" { a = $2 } $1 == "RssFile:" { f = $2 }
    END { print t, a, f }' "/proc/$MALL_PID/status"
}

# The summed private resident memory of mall's children (what they do not
# share with mall), in MB, and their number: "<MB> <n>".
children_rss() {
  local kb=0 n=0 pid
  for pid in $(pgrep -P "$MALL_PID" || true); do
    kb=$((kb + $(awk '$1 ~ /^Private_(Clean|Dirty):$/ { k += $2 } END { print k + 0 }' \
      "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)))
    n=$((n + 1))
  done
  echo "$((kb / 1024)) $n"
}

# "<total>/<anon>/<file> MB" of a "VmRSS RssAnon RssFile" line in kB.
mb() { awk '{ printf "%d/%d/%d", $1 / 1024, $2 / 1024, $3 / 1024 }' <<<"$1"; }

# The load on mall for SECONDS_LOADED s; prints the sample of the highest
# VmRSS seen.
peak_under_load() {
  local wrk_pid peak="0 0 0" now
  run_wrk "$CONNECTIONS" "$SECONDS_LOADED" "$CALL" --timeout 30s >"$WORK/wrk.log" 2>&1 &
  wrk_pid=$!
  while kill -0 "$wrk_pid" 2>/dev/null; do
    now="$(rss_now)"
    ((${now%% *} > ${peak%% *})) && peak="$now"
    sleep 0.2
  done
  wait "$wrk_pid" || true
  echo "$peak"
}

# One round of the `mall` $1 named $2; appends its line to $RESULTS.
measure() {
  local binary="$1" name="$2" first healthy failed outage status seconds again child_mb left
  MALL_BINARY="$binary" start_mall
  read -r status seconds < <(call_status)
  [ "$status" = 200 ] || { echo "$name: the first call answered $status" >&2; exit 1; }
  first="$(rss_now)"
  healthy="$(peak_under_load)"
  servers stop mariadb
  read -r status seconds < <(call_status)
  [ "$status" = 500 ] || { echo "$name: the call with MariaDB down answered $status" >&2; exit 1; }
  read -r status again < <(call_status)
  sleep 1
  failed="$(rss_now)"
  read -r child_mb _ < <(children_rss)
  outage="$(peak_under_load)"
  sleep 12
  read -r _ left < <(children_rss)
  servers restart mariadb
  stop_mall
  printf '%-7s %-14s %-14s %-14s %-14s %-9s %-5s %s\n' "$name" "$(mb "$first")" \
    "$(mb "$healthy")" "$(mb "$failed")" "$(mb "$outage")" "$child_mb MB" "$left" \
    "$seconds/$again" >>"$RESULTS"
}

RESULTS="$WORK/results"
printf '%-7s %-14s %-14s %-14s %-14s %-9s %-5s %s\n' "mall" "first call" "healthy peak" \
  "first failure" "failing peak" "child" "left" "failing calls 1/2 s" >"$RESULTS"
for round in $(seq 1 "$ROUNDS"); do
  if [ -n "$BEFORE_BINARY" ] && ((round % 2 == 0)); then
    measure "$BEFORE_BINARY" before
    measure "$AFTER_BINARY" after
  else
    measure "$AFTER_BINARY" after
    [ -n "$BEFORE_BINARY" ] && measure "$BEFORE_BINARY" before
  fi
done
echo "resident memory, total/anonymous/file-backed MB:"
cat "$RESULTS"
