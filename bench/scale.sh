#!/usr/bin/env bash
# What each call costs as the catalogue grows, and the mixed load, for one
# `mall` or two side by side (before and after a change).
#
# 1. Mixed load (when SCALE_LOAD_ROUNDS > 0): on the demo shop, wrk with 64
#    connections over all calls of bench/demo_calls.tsv for SCALE_LOAD_SECONDS
#    (10) per round, the binaries alternating from round to round; calls a
#    second (median of the rounds), CPU time per call of `mall`, MariaDB
#    and Redis and the voluntary context switches (waits) of `mall` per call
#    and its peak resident memory (VmHWM, mean of the rounds),
#    all switches in brackets (summed over the rounds). SCALE_LOAD_SIZE=N
#    (default 1) runs it on the demo grown to N times its catalogue (then
#    the sizes below start from N).
# 2. Sizes (SCALE_SIZES, default "1 10 100"): the demo grown to each size by
#    copying every catalogue row with fresh ids (bench/scale_lib.sh); for each
#    size and call, SCALE_ROUNDS (2) rounds alternating the binaries, each
#    binary started afresh: items and bytes of the reply, statements and Redis
#    commands (and reads: a pipeline is one) of one warm call, p50 latency at
#    concurrency 1, CPU time and waits (voluntary context switches of `mall`)
#    per call (bench/scale_calls.py). Prints a
#    markdown table per binary and, with two, the ratios after / before and
#    whether the replies are the same.
#
#   bash bench/scale.sh                                  # the tree's release mall
#   MALL_BEFORE_BINARY=/path/to/old/mall bash bench/scale.sh
#   SCALE_SIZES="1 10 100 1000" SCALE_LOAD_ROUNDS=3 MALL_BEFORE_BINARY=... bash bench/scale.sh
#   SCALE_SIZES= SCALE_LOAD_ROUNDS=5 MALL_BEFORE_BINARY=... bash bench/scale.sh   # load only
#
# MALL_AFTER_BINARY replaces the tree's build/release/mall/mall. Timed calls:
# SCALE_SECONDS (2) per call and round, at least SCALE_MIN_CALLS (5), at most
# SCALE_MAX_CALLS (300). SCALE_RESULTS keeps the raw figures (JSON lines).
# Pinning as in bench/load_lib.sh (mall 0,1; servers 2,3; load 4-7).
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"
source "$ROOT/bench/scale_lib.sh"

SIZES="${SCALE_SIZES-1 10 100}"
ROUNDS="${SCALE_ROUNDS:-2}"
LOAD_ROUNDS="${SCALE_LOAD_ROUNDS:-0}"
LOAD_SECONDS="${SCALE_LOAD_SECONDS:-10}"
LOAD_SIZE="${SCALE_LOAD_SIZE:-1}"
BINARIES=("${MALL_AFTER_BINARY:-$BUILD_DIR/mall/mall}")
if [ -n "${MALL_BEFORE_BINARY:-}" ]; then
  LABELS=(before after)
  BINARIES=("$MALL_BEFORE_BINARY" "${BINARIES[0]}")
else
  LABELS=(mall)
fi

load_setup
stop_mall
export MALL_ADDR MYSQL_PID REDIS_PID REDIS_PORT MYSQL_SOCKET="$MALL_TEST_MYSQL_SOCKET"
RESULTS="${SCALE_RESULTS:-$WORK/results.jsonl}"
: >"$RESULTS"

machine_line
for i in "${!LABELS[@]}"; do echo "${LABELS[$i]}: ${BINARIES[$i]}"; done
echo "mall on cores $MALL_CPUS, MariaDB and Redis on $SERVER_CPUS, load on $LOAD_CPUS"

# The indexes of LABELS in the order of round $1 (alternating).
order_of_round() {
  if (($1 % 2)) || ((${#LABELS[@]} == 1)); then echo 0 1; else echo 1 0; fi
}

# Starts binary $1 of BINARIES (exported MALL_PID for the driver).
start_binary() {
  MALL_BINARY="${BINARIES[$1]}" start_mall
  export MALL_PID
}

grown=1
if ((LOAD_ROUNDS > 0)); then
  if ((LOAD_SIZE > 1)); then
    scale_grow "$MALL_TEST_MYSQL_SOCKET" "$REDIS_PORT" 1 "$LOAD_SIZE"
    grown="$LOAD_SIZE"
  fi
  echo
  echo "== mixed load: 64 connections, all calls, $LOAD_ROUNDS rounds of ${LOAD_SECONDS}s per binary, catalogue ${LOAD_SIZE}x"
  LOAD_RESULTS="$WORK/load"
  : >"$LOAD_RESULTS"
  for round in $(seq 1 "$LOAD_ROUNDS"); do
    for i in $(order_of_round "$round"); do
      [ "$i" -lt "${#LABELS[@]}" ] || continue
      start_binary "$i"
      run_wrk 64 2 "" >/dev/null  # warm-up
      m0="$(cpu_ticks "$MALL_PID")" d0="$(cpu_ticks "$MYSQL_PID")" r0="$(cpu_ticks "$REDIS_PID")"
      read -r v0 n0 <<<"$(ctx_switches "$MALL_PID")"
      out="$(run_wrk 64 "$LOAD_SECONDS" "")"
      read -r v1 n1 <<<"$(ctx_switches "$MALL_PID")"
      hwm="$(awk '/^VmHWM:/ {print $2}' "/proc/$MALL_PID/status")"
      if grep -q -e 'Non-2xx' -e 'Socket errors' <<<"$out"; then
        echo "wrk reported failures for ${LABELS[$i]}:" >&2
        echo "$out" >&2
        exit 1
      fi
      echo "${LABELS[$i]} $(awk '/^Requests\/sec:/ {print $2}' <<<"$out")" \
        "$(awk '/requests in/ {print $1}' <<<"$out")" "$(($(cpu_ticks "$MALL_PID") - m0))" \
        "$(($(cpu_ticks "$MYSQL_PID") - d0))" "$(($(cpu_ticks "$REDIS_PID") - r0))" \
        "$((v1 - v0))" "$((n1 - n0))" "$hwm" >>"$LOAD_RESULTS"
      stop_mall
    done
  done
  echo "| binary | calls/s (median) | mall CPU µs/call | MariaDB µs/call | Redis µs/call | mall waits/call (switches) | mall peak resident MB (mean) | rounds (calls/s) |"
  echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | --- |"
  awk -v tick=$((1000000 / $(getconf CLK_TCK))) -v labels="${LABELS[*]}" '
    { n[$1]++; rps[$1, n[$1]] = $2; req[$1] += $3; m[$1] += $4; d[$1] += $5; r[$1] += $6
      vol[$1] += $7; nv[$1] += $8; hwm[$1] += $9 }
    END {
      count = split(labels, order, " ")
      for (i = 1; i <= count; i++) {
        l = order[i]; list = ""
        for (j = 1; j <= n[l]; j++) { v[j] = rps[l, j]; list = list (j > 1 ? ", " : "") sprintf("%.0f", v[j]) }
        for (a = 1; a <= n[l]; a++) for (b = a + 1; b <= n[l]; b++) if (v[b] < v[a]) { t = v[a]; v[a] = v[b]; v[b] = t }
        med[l] = v[int((n[l] + 1) / 2)]; cpu[l] = m[l] * tick / req[l]
        waits[l] = vol[l] / req[l]
        rss[l] = hwm[l] / n[l] / 1024
        printf "| %s | %.0f | %.0f | %.0f | %.0f | %.1f (%.1f) | %.1f | %s |\n", l, med[l], cpu[l], d[l] * tick / req[l], r[l] * tick / req[l], waits[l], (vol[l] + nv[l]) / req[l], rss[l], list
      }
      if (count == 2)
        printf "\nafter / before: calls a second %.2f, mall CPU per call %.2f, MariaDB + Redis CPU per call %.2f, mall waits per call %.2f, mall peak resident memory %.2f\n",
          med[order[2]] / med[order[1]], cpu[order[2]] / cpu[order[1]],
          ((d[order[2]] + r[order[2]]) / req[order[2]]) / ((d[order[1]] + r[order[1]]) / req[order[1]]),
          waits[order[2]] / waits[order[1]], rss[order[2]] / rss[order[1]]
    }' "$LOAD_RESULTS"
fi

if [ -n "$SIZES" ]; then
  echo
  echo "== sizes: $SIZES; $ROUNDS rounds, ${SCALE_SECONDS:-2}s of calls per call, round and binary"
  for size in $SIZES; do
    scale_grow "$MALL_TEST_MYSQL_SOCKET" "$REDIS_PORT" "$grown" "$size"
    grown="$size"
    for round in $(seq 1 "$ROUNDS"); do
      for i in $(order_of_round "$round"); do
        [ "$i" -lt "${#LABELS[@]}" ] || continue
        start_binary "$i"
        taskset -c "$LOAD_CPUS" python3 "$ROOT/bench/scale_calls.py" measure "${LABELS[$i]}" "$size" \
          "$round" >>"$RESULTS"
        stop_mall
      done
    done
    echo "size ${size}x measured (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  done
  python3 "$ROOT/bench/scale_calls.py" table "$RESULTS" "${LABELS[@]}"
fi
