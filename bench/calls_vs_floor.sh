#!/usr/bin/env bash
# Each call of the service against its floor, then under load.
#
# 1. Concurrency 1: the calls_vs_floor binary (see calls_vs_floor.cpp) times
#    each call of bench/demo_calls.tsv over one keep-alive connection to the
#    release `mall` beside the call's own statements and commands issued
#    directly, and prints median, p99 and the ratios.
# 2. Throughput: wrk with 64 connections on the load cores, for each call
#    alone and for all calls in turn, in alternating rounds; prints requests/s
#    (median of the rounds) and the CPU time per call of `mall`, MariaDB and
#    Redis (all pinned apart from wrk; see bench/load_lib.sh).
#
#   bash bench/calls_vs_floor.sh
#   BENCH_ROUNDS=5 BENCH_ITERATIONS=300 BENCH_TP_ROUNDS=3 BENCH_TP_SECONDS=5 \
#     BENCH_PERF=1 bash bench/calls_vs_floor.sh
# BENCH_PERF=1 also records a profile of `mall` during one run of all calls
# and prints its top frames (needs perf).
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"

TP_ROUNDS="${BENCH_TP_ROUNDS:-3}"
TP_SECONDS="${BENCH_TP_SECONDS:-5}"
CONNECTIONS=64

load_setup calls_vs_floor
machine_line
echo "mall on cores $MALL_CPUS, MariaDB and Redis on $SERVER_CPUS, load on $LOAD_CPUS"
echo
echo "== concurrency 1: mall over HTTP vs. the same statements and commands issued directly"
(cd "$WORK" && BENCH_CPU_PIDS="mall:$MALL_PID mariadbd:$MYSQL_PID redis:$REDIS_PID" \
  taskset -c "$LOAD_CPUS" "$BUILD_DIR/bench/calls_vs_floor" "$CALLS_FILE" "$MALL_ADDR")

# One wrk run: prints "<requests/s> <requests> <mall ticks> <mariadbd ticks> <redis ticks>".
measure() {
  local out m0 d0 r0
  m0="$(cpu_ticks "$MALL_PID")" d0="$(cpu_ticks "$MYSQL_PID")" r0="$(cpu_ticks "$REDIS_PID")"
  out="$(run_wrk "$CONNECTIONS" "$TP_SECONDS" "$1")"
  if grep -q -e 'Non-2xx' -e 'Socket errors' <<<"$out"; then
    echo "wrk reported failures for '${1:-all}':" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")" \
    "$(awk '/requests in/ {print $1}' <<<"$out")" \
    "$(($(cpu_ticks "$MALL_PID") - m0))" "$(($(cpu_ticks "$MYSQL_PID") - d0))" \
    "$(($(cpu_ticks "$REDIS_PID") - r0))"
}

if ((TP_ROUNDS > 0)); then
  echo
  echo "== throughput: $CONNECTIONS connections, $TP_ROUNDS rounds of ${TP_SECONDS}s per call"
  mapfile -t NAMES < <(awk -F'\t' '!/^#/ && NF >= 3 {print $1}' "$CALLS_FILE")
  NAMES+=("")  # all calls in turn
  run_wrk "$CONNECTIONS" 2 "" >/dev/null  # warm-up
  RESULTS="$WORK/throughput"
  : >"$RESULTS"
  for round in $(seq 1 "$TP_ROUNDS"); do
    # Alternate the order of the calls from round to round.
    if ((round % 2)); then order=("${NAMES[@]}"); else mapfile -t order < <(printf '%s\n' "${NAMES[@]}" | tac); fi
    for name in "${order[@]}"; do
      echo "${name:-all} $(measure "$name")" >>"$RESULTS"
    done
  done
  TICK_US=$((1000000 / $(getconf CLK_TCK)))
  printf '%-22s %10s %12s %12s %12s %12s\n' call "req/s" "mall us" "mariadb us" "redis us" "mall/servers"
  for name in "${NAMES[@]}"; do
    n="${name:-all}"
    median="$(awk -v n="$n" '$1 == n {print $2}' "$RESULTS" | sort -n |
      awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
    awk -v n="$n" -v tick="$TICK_US" -v rps="$median" '
      $1 == n { req += $3; m += $4; d += $5; r += $6 }
      END {
        printf "%-22s %10.0f %12.1f %12.1f %12.1f %12.3f\n", n, rps,
          m * tick / req, d * tick / req, r * tick / req, (d + r) ? m / (d + r) : 0
      }' "$RESULTS"
  done
  echo "(req/s: median of the rounds; CPU time per call summed over the rounds)"
fi

if [ "${BENCH_PERF:-0}" = 1 ]; then
  echo
  PERF_DATA="$BUILD_DIR/calls_vs_floor.perf.data"
  echo "== profile of mall under load (all calls, ${TP_SECONDS}s; kept in $PERF_DATA)"
  run_wrk "$CONNECTIONS" $((TP_SECONDS + 2)) "" >/dev/null &
  WRK_PID=$!
  sleep 1
  perf record -q -F 999 -g --call-graph dwarf,16384 -p "$MALL_PID" -o "$PERF_DATA" -- sleep "$TP_SECONDS" 2>/dev/null
  wait "$WRK_PID"
  report() { perf report -i "$PERF_DATA" --no-children --stdio -g none "$@" 2>/dev/null; }
  echo "user / kernel share of the samples:"
  report --sort dso | awk '$1 ~ /%$/ { if ($2 ~ /kernel/) k += $1; else u += $1 }
    END { printf "  user %.1f %%, kernel %.1f %%\n", u, k }'
  echo "top frames (self time):"
  report --sort dso,symbol --percent-limit 0.7 | grep -v -e '^#' -e '^$' | cut -c1-150 | head -40
  echo "functions of mall by inclusive time:"
  perf report -i "$PERF_DATA" --children --stdio -g none --sort symbol --dsos mall \
    --percent-limit 3 2>/dev/null | grep -v -e '^#' -e '^$' | cut -c1-150 | head -40
fi
