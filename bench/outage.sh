#!/usr/bin/env bash
# Outage: what `mall` writes to its standard error while MariaDB or Redis is
# down under load, and how soon calls succeed once the server is back. On the
# demo shop, set up and pinned as in bench/load_lib.sh, for each `mall` (the
# tree's, and MALL_BEFORE_BINARY beside it when given, their order
# alternating round by round) and each server (MariaDB, then Redis), with
# OUTAGE_CONNECTIONS (64) wrk connections looping on one call (OUTAGE_CALL,
# GetList/header; "all": every call of bench/demo_calls.tsv in turn):
#
#   load for OUTAGE_LEAD (3) s; the server stopped (scripts/servers.sh stop)
#   for OUTAGE_SECONDS (20) s, then restarted (scripts/servers.sh restart);
#   load for OUTAGE_TAIL (12) s more.
#
# It prints per outage: the bytes and lines written to standard error from
# the stop to the end of the load (the tail covers the last count lines of
# repeated failures, written within 11 s of their end), the lines among them
# that carry a stack and the count lines ("... more in the last 10 s"), the
# answers by status over the whole load (resp_total), and the seconds from
# the server's return (its restart done) until a call succeeds again (the
# call, GetList/header for "all"). Each
# `mall` is started afresh for its two outages; OUTAGE_LOGS names a folder
# that keeps each one's standard error (stderr.<before|after>.<round>).
#
#   bash bench/outage.sh
#   MALL_BEFORE_BINARY=/path/to/old/mall OUTAGE_ROUNDS=2 bash bench/outage.sh
#   MALL_BEFORE_BINARY=/path/to/old/mall OUTAGE_CALL=all bash bench/outage.sh
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"

CALL="${OUTAGE_CALL:-GetList/header}"
CONNECTIONS="${OUTAGE_CONNECTIONS:-64}"
LEAD="${OUTAGE_LEAD:-3}"
DOWN="${OUTAGE_SECONDS:-20}"
TAIL="${OUTAGE_TAIL:-12}"
ROUNDS="${OUTAGE_ROUNDS:-1}"
AFTER_BINARY="${MALL_AFTER_BINARY:-}"
BEFORE_BINARY="${MALL_BEFORE_BINARY:-}"

export BENCH_MALL_STDERR=1
load_setup
stop_mall
AFTER_BINARY="${AFTER_BINARY:-$BUILD_DIR/mall/mall}"
machine_line
echo "mall on cores $MALL_CPUS, MariaDB and Redis on $SERVER_CPUS, load on $LOAD_CPUS;" \
  "$CONNECTIONS connections on $CALL; load ${LEAD}s, server down ${DOWN}s, load ${TAIL}s after its return"

# The call that wrk loops on (run_wrk: empty for every call), and the one
# that tells the server's return.
WRK_CALL="$CALL"
if [ "$CALL" = all ]; then WRK_CALL=""; fi
load_call "${WRK_CALL:-GetList/header}"

# The status of one call.
call_status() {
  curl -s -o /dev/null -w '%{http_code}' --max-time 10 -X POST "http://$MALL_ADDR/go/Mall/$METHOD" \
    -H 'Content-Type: application/json' -H "User-Token: $TOKEN" -d "$BODY" || true
}

# "<status> <count>, ..." of the answers in $2 beyond those in $1.
answers_delta() {
  join -a 2 -e 0 -o 0,1.2,2.2 "$1" "$2" | awk '{ d = $3 - $2; if (d > 0) printf "%s%s %d", sep, $1, d; sep = ", " }'
}

# Seconds since the epoch, with fractions.
now() { date +%s.%N; }

# One outage of server $1 under load; appends its line to $RESULTS for the
# `mall` named $2.
outage() {
  local server="$1" name="$2" wrk_pid bytes0 bytes1 back status recovered
  answers_by_status >"$WORK/answers0"
  run_wrk "$CONNECTIONS" $((LEAD + DOWN + TAIL + 60)) "$WRK_CALL" --timeout 30s >"$WORK/wrk.log" 2>&1 &
  wrk_pid=$!
  sleep "$LEAD"
  bytes0="$(stat -c %s "$WORK/mall.err")"
  servers stop "$server"
  sleep "$DOWN"
  servers restart "$server"
  back="$(now)"
  taskset -a -c -p "$SERVER_CPUS" "$(cat "$BUILD_DIR/servers/$server.pid")" >/dev/null
  recovered="-"
  for _ in $(seq 1 600); do
    status="$(call_status)"
    if [ "$status" = 200 ]; then
      recovered="$(awk -v a="$back" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')"
      break
    fi
    sleep 0.05
  done
  sleep "$TAIL"
  kill -INT "$wrk_pid" 2>/dev/null || true
  wait "$wrk_pid" 2>/dev/null || true
  bytes1="$(stat -c %s "$WORK/mall.err")"
  answers_by_status >"$WORK/answers1"
  tail -c +"$((bytes0 + 1))" "$WORK/mall.err" | head -c "$((bytes1 - bytes0))" >"$WORK/window.err"
  printf '%-7s %-8s %14s %10s %8s %8s %8s  %s\n' "$name" "$server" "$((bytes1 - bytes0))" \
    "$(wc -l <"$WORK/window.err")" "$(grep -c '; stack: ' "$WORK/window.err" || true)" \
    "$(grep -c ' more in the last ' "$WORK/window.err" || true)" "$recovered" \
    "$(answers_delta "$WORK/answers0" "$WORK/answers1")" >>"$RESULTS"
  rm -f "$WORK/window.err"
}

# Both outages with the `mall` $1, named $2.
measure() {
  MALL_BINARY="$1" start_mall
  run_wrk "$CONNECTIONS" 2 "$WRK_CALL" >/dev/null  # warm-up
  outage mariadb "$2"
  outage redis "$2"
  stop_mall
  if [ -n "${OUTAGE_LOGS:-}" ]; then
    mkdir -p "$OUTAGE_LOGS"
    cp "$WORK/mall.err" "$OUTAGE_LOGS/stderr.$2.$round"
  fi
}

RESULTS="$WORK/results"
: >"$RESULTS"
for round in $(seq 1 "$ROUNDS"); do
  if [ -z "$BEFORE_BINARY" ]; then
    measure "$AFTER_BINARY" after
  elif ((round % 2 == 1)); then
    measure "$BEFORE_BINARY" before
    measure "$AFTER_BINARY" after
  else
    measure "$AFTER_BINARY" after
    measure "$BEFORE_BINARY" before
  fi
done

echo
printf '%-7s %-8s %14s %10s %8s %8s %8s  %s\n' mall server "stderr bytes" lines stacks counts "back (s)" "answers by status"
sort -s -k1,1 -k2,2 "$RESULTS"
if [ -n "$BEFORE_BINARY" ]; then
  awk '{ b[$1 " " $2] += $3; n[$1 " " $2]++ }
    END { for (s in b) if (s ~ /^after /) { split(s, k, " "); o = "before " k[2]
            if (b[o] > 0) printf "stderr bytes after / before, %s: %.5f\n", k[2], b[s] / b[o] } }' "$RESULTS" | sort
fi
