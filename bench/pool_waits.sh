#!/usr/bin/env bash
# Where `mall`'s threads block on one another under the mixed load (wrk, 64
# connections, all calls of bench/demo_calls.tsv), for one `mall` or several
# side by side: each round starts each binary afresh (alternating the order),
# warms it up, and records every `futex` call of `mall` with its stack
# (`perf record -e syscalls:sys_enter_futex --call-graph dwarf`) over
# POOL_WAITS_SECONDS (4) in the middle of a load of POOL_WAITS_SECONDS + 4 s.
# Per call (answers counted by the service's own metric over the same window):
# futex calls, and of them the waits for a pooled MySQL connection (a sleep on
# a condition variable under a pool's Acquire), the sleeps on the pool's mutex
# (a lock wait under Acquire or Release), the wakes a pool gives, and the rest.
# POOL_WAITS_TOP=N also prints the N commonest frames of ours per kind.
# POOL_WAITS_THINK_MS=N: each connection pauses N ms between an answer and its
# next request (bench/calls.lua), so that builds of unlike speed meet nearly
# the same offered load; 0 (the default) sends again at once.
#
#   MALL_BEFORE_BINARY=/path/to/old/mall bash bench/pool_waits.sh
#   POOL_WAITS_ROUNDS=3 SCALE_LOAD_SIZE=100 MALL_BEFORE_BINARY=... bash bench/pool_waits.sh
#
# Binaries as in bench/load_lib.sh (load_builds); POOL_WAITS_ROUNDS (2);
# SCALE_LOAD_SIZE=N runs on the demo grown N times (bench/scale_lib.sh).
# Needs perf(1) with tracepoints (root, or perf_event_paranoid <= 1).
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"
source "$ROOT/bench/scale_lib.sh"

ROUNDS="${POOL_WAITS_ROUNDS:-2}"
SECONDS_RECORDED="${POOL_WAITS_SECONDS:-4}"
LOAD_SIZE="${SCALE_LOAD_SIZE:-1}"
TOP="${POOL_WAITS_TOP:-0}"
export BENCH_THINK_MS="${POOL_WAITS_THINK_MS:-0}"
command -v perf >/dev/null || { echo "pool_waits.sh needs perf" >&2; exit 1; }

load_builds
load_setup
stop_mall
if ((LOAD_SIZE > 1)); then scale_grow "$MALL_TEST_MYSQL_SOCKET" "$REDIS_PORT" 1 "$LOAD_SIZE"; fi

machine_line
for i in "${!LABELS[@]}"; do echo "${LABELS[$i]}: ${BINARIES[$i]}"; done
echo "mixed load, 64 connections (each pausing ${BENCH_THINK_MS} ms between calls), catalogue ${LOAD_SIZE}x, $ROUNDS rounds, ${SECONDS_RECORDED}s recorded per binary and round"


# Sorts the futex calls of `perf script` output (stdin) into kinds; prints
# "<kind> <count>" lines and, with TOP > 0, "frame <kind> <count> <frame>".
classify() {
  awk -v top="$TOP" '
    function flush() {
      if (!have) return
      kind = "other"
      if (pool && cond) kind = "pool_wait"
      else if (pool && lockwait) kind = "pool_mutex"
      else if (pool && wake) kind = "pool_wake"
      count[kind]++
      if (top > 0 && ours != "") frames[kind SUBSEP ours]++
      have = 0
    }
    /^[^ \t]/ { flush(); have = 1; pool = cond = lockwait = wake = 0; ours = ""; next }
    /^[ \t]*$/ { flush(); next }
    {
      f = $0
      sub(/^[ \t]*[0-9a-f]+ /, "", f)
      if (f ~ /PoolImpl::(Acquire|Release|GiveBackSlot)|HandOffQueue|Pool::Lease::reset/) pool = 1
      if (f ~ /pthread_cond_(timed)?wait|condition_variable::wait|__condvar_/) cond = 1
      if (f ~ /lll_lock_wait|pthread_mutex_lock|mutex_lock_full/) lockwait = 1
      if (f ~ /pthread_cond_(signal|broadcast)|notify_(one|all)|lll_lock_wake|pthread_mutex_unlock/) wake = 1
      if (ours == "" && f ~ /mallsvc::/) { ours = f; sub(/\(.*/, "", ours) }
    }
    END {
      flush()
      for (k in count) print k, count[k]
      if (top > 0) for (kf in frames) { split(kf, p, SUBSEP); print "frame", p[1], frames[kf], p[2] }
    }'
}

RESULTS="$WORK/pool_waits"
: >"$RESULTS"
for round in $(seq 1 "$ROUNDS"); do
  order=("${!LABELS[@]}")
  if ((round % 2 == 0)); then order=($(printf '%s\n' "${order[@]}" | tac)); fi
  for i in "${order[@]}"; do
    MALL_BINARY="${BINARIES[$i]}" start_mall
    run_wrk 64 2 "" >/dev/null  # warm-up
    run_wrk 64 "$((SECONDS_RECORDED + 4))" "" >"$WORK/wrk.out" &
    wrk_pid=$!
    sleep 2
    a0="$(answered)"
    m0="$(cpu_ticks "$MALL_PID")"
    taskset -c "$LOAD_CPUS" perf record -q -e syscalls:sys_enter_futex --call-graph dwarf,16384 \
      -p "$MALL_PID" -o "$WORK/perf.data" -- sleep "$SECONDS_RECORDED" >/dev/null 2>&1
    m1="$(cpu_ticks "$MALL_PID")"
    a1="$(answered)"
    wait "$wrk_pid"
    perf script -i "$WORK/perf.data" -F comm,tid,event,ip,sym 2>/dev/null | classify >"$WORK/kinds"
    awk -v l="${LABELS[$i]}" -v r="$round" -v calls="$((a1 - a0))" -v ticks="$((m1 - m0))" \
      '$1 != "frame" { print l, r, calls, ticks, $1, $2 } $1 == "frame" { print "frame", l, $2, $3, $4 }' \
      "$WORK/kinds" >>"$RESULTS"
    stop_mall
  done
done

echo
echo "| binary | rounds | calls recorded | futex per call | pool waits per call | pool mutex sleeps per call | pool wakes per call | other futex per call |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
awk -v labels="${LABELS[*]}" '
  $1 == "frame" { next }
  { key = $1 SUBSEP $2
    if (!(key in seen)) { seen[key] = 1; calls[$1] += $3; rounds[$1]++ }
    n[$1, $5] += $6; all[$1] += $6 }
  END {
    count = split(labels, order, " ")
    for (i = 1; i <= count; i++) {
      l = order[i]; c = calls[l] > 0 ? calls[l] : 1
      printf "| %s | %d | %d | %.2f | %.3f | %.3f | %.3f | %.2f |\n", l, rounds[l], calls[l], all[l] / c,
        n[l, "pool_wait"] / c, n[l, "pool_mutex"] / c, n[l, "pool_wake"] / c, n[l, "other"] / c
    }
  }' "$RESULTS"
if ((TOP > 0)); then
  echo
  for l in "${LABELS[@]}"; do
    echo "$l: commonest frames of ours per kind (futex calls, all rounds)"
    awk -v l="$l" '$1 == "frame" && $2 == l { n[$3 " " $5] += $4 } END { for (k in n) print n[k], k }' \
      "$RESULTS" | sort -k2,2 -k1,1nr | awk -v top="$TOP" '{ if ($2 != kind) { kind = $2; c = 0 } if (c++ < top) print "  " $0 }'
  done
fi
