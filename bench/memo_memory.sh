#!/usr/bin/env bash
# Peak resident memory of `mall` under GetData on a grown catalogue, with the
# calls' memo of reads and without it, and optionally beside another build.
#
# On the demo grown to MEMO_SCALE (1000) times its catalogue
# (bench/scale_lib.sh), for each configuration, MEMO_ROUNDS (2) rounds
# alternating the configurations, each `mall` started afresh: wrk with
# MEMO_CONNECTIONS (64) connections calling GetData for MEMO_SECONDS (10)
# after a 2 s warm-up. Per round: calls a second, the peak resident memory of
# `mall` (VmHWM), and the MariaDB statements (Questions) and Redis commands
# per call from the servers' own counters. The configurations:
#
#   memo     the tree's release `mall` (or MALL_AFTER_BINARY)
#   no memo  the same with SERVER.MAX_MEMO_MEMORY=0
#   before   MALL_BEFORE_BINARY, when given (for instance a build of main)
#
#   bash bench/memo_memory.sh
#   MALL_BEFORE_BINARY=/path/to/main/mall MEMO_ROUNDS=3 bash bench/memo_memory.sh
#
# Pinning as in bench/load_lib.sh (mall 0,1; servers 2,3; load 4-7).
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"
source "$ROOT/bench/scale_lib.sh"

SCALE="${MEMO_SCALE:-1000}"
ROUNDS="${MEMO_ROUNDS:-2}"
SECONDS_PER_ROUND="${MEMO_SECONDS:-10}"
CONNECTIONS="${MEMO_CONNECTIONS:-64}"
AFTER="${MALL_AFTER_BINARY:-}"

load_setup
stop_mall
AFTER="${AFTER:-$BUILD_DIR/mall/mall}"
LABELS=(memo "no memo")
BINARIES=("$AFTER" "$AFTER")
ENVS=("" "SERVER.MAX_MEMO_MEMORY=0")
if [ -n "${MALL_BEFORE_BINARY:-}" ]; then
  LABELS+=(before)
  BINARIES+=("$MALL_BEFORE_BINARY")
  ENVS+=("")
fi

machine_line
for i in "${!LABELS[@]}"; do echo "${LABELS[$i]}: ${BINARIES[$i]} ${ENVS[$i]}"; done
echo "mall on cores $MALL_CPUS, MariaDB and Redis on $SERVER_CPUS, load on $LOAD_CPUS"
echo "growing the demo to ${SCALE}x ..."
scale_grow "$MALL_TEST_MYSQL_SOCKET" "$REDIS_PORT" 1 "$SCALE"

questions() {
  mariadb --no-defaults -uroot --socket="$MALL_TEST_MYSQL_SOCKET" -N -B \
    -e "SHOW GLOBAL STATUS LIKE 'Questions'" | awk '{print $2}'
}
commands() { redis-cli -p "$REDIS_PORT" INFO stats | awk -F: '/^total_commands_processed:/ {print $2+0}'; }
peak_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

RESULTS="$WORK/memo_memory"
: >"$RESULTS"
count="${#LABELS[@]}"
for round in $(seq 1 "$ROUNDS"); do
  for k in $(seq 0 $((count - 1))); do
    i=$(((k + round - 1) % count))  # each round starts with the next configuration
    if [ -n "${ENVS[$i]}" ]; then
      MALL_BINARY="${BINARIES[$i]}" start_mall "${ENVS[$i]}"
    else
      MALL_BINARY="${BINARIES[$i]}" start_mall
    fi
    # A call takes seconds at this size with 64 at once: wrk waits for each.
    run_wrk "$CONNECTIONS" 2 GetData --timeout 60s >/dev/null  # warm-up
    q0="$(questions)" c0="$(commands)"
    out="$(run_wrk "$CONNECTIONS" "$SECONDS_PER_ROUND" GetData --timeout 60s)"
    q1="$(questions)" c1="$(commands)"
    if grep -q -e 'Non-2xx' -e 'Socket errors' <<<"$out"; then
      echo "wrk reported failures for ${LABELS[$i]}:" >&2
      echo "$out" >&2
      exit 1
    fi
    calls="$(awk '/requests in/ {print $1}' <<<"$out")"
    # label|calls/s|peak KB|statements per call|commands per call
    echo "${LABELS[$i]}|$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")|$(peak_kb "$MALL_PID")|$(
      awk -v d=$((q1 - q0 - 2)) -v n="$calls" 'BEGIN { printf "%.1f", d / n }')|$(
      awk -v d=$((c1 - c0 - 2)) -v n="$calls" 'BEGIN { printf "%.1f", d / n }')" >>"$RESULTS"
    stop_mall
  done
done

echo
echo "== GetData at ${SCALE}x, $CONNECTIONS connections, $ROUNDS rounds of ${SECONDS_PER_ROUND}s"
echo "| configuration | calls/s (rounds) | peak resident MB (rounds) | statements per call | Redis commands per call |"
echo "| --- | --- | --- | --- | --- |"
awk -F'|' -v labels="$(IFS='|'; echo "${LABELS[*]}")" '
  { n[$1]++; rps[$1] = rps[$1] (n[$1] > 1 ? ", " : "") sprintf("%.0f", $2)
    mb[$1] = mb[$1] (n[$1] > 1 ? ", " : "") sprintf("%.0f", $3 / 1024)
    peak[$1] += $3; sq[$1] = sq[$1] (n[$1] > 1 ? ", " : "") $4; rc[$1] = rc[$1] (n[$1] > 1 ? ", " : "") $5 }
  END {
    count = split(labels, order, "|")
    for (i = 1; i <= count; i++) {
      l = order[i]
      printf "| %s | %s | %s | %s | %s |\n", l, rps[l], mb[l], sq[l], rc[l]
    }
    printf "\npeak resident memory, mean of the rounds: memo / no memo %.3f", (peak["memo"] / n["memo"]) / (peak["no memo"] / n["no memo"])
    if (n["before"]) printf ", before / no memo %.3f", (peak["before"] / n["before"]) / (peak["no memo"] / n["no memo"])
    printf "\n"
  }' "$RESULTS"
