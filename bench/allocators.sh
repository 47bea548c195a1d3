#!/usr/bin/env bash
# Memory allocators side by side: the release `mall` (set up and pinned as in
# bench/load_lib.sh) with the allocator it is built with ("built": jemalloc,
# or the C library's malloc in a build without it), and with jemalloc and
# tcmalloc put in with LD_PRELOAD, on the mixed load: all calls of
# bench/demo_calls.tsv in turn, 64 connections. Rounds alternate the order of
# the allocators; each run starts a fresh `mall`, warms it up, then measures.
# Prints per allocator the calls a second (median of the rounds), the CPU time
# of `mall` per call (summed over the rounds), its ratio to the built one's,
# and the largest resident memory at the end of a run.
#
#   bash bench/allocators.sh
#   BENCH_ROUNDS=5 BENCH_SECONDS=10 bash bench/allocators.sh
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"

ROUNDS="${BENCH_ROUNDS:-3}"
RUN_SECONDS="${BENCH_SECONDS:-10}"
CONNECTIONS=64
LIBDIR="/usr/lib/$(gcc -print-multiarch)"
NAMES=(built jemalloc tcmalloc)
declare -A PRELOAD=([built]="" [jemalloc]="$LIBDIR/libjemalloc.so.2"
  [tcmalloc]="$LIBDIR/libtcmalloc_minimal.so.4")

install_packages libjemalloc2 libtcmalloc-minimal4
load_setup
stop_mall
machine_line
echo "built: $(if ldd "$BUILD_DIR/mall/mall" | grep -q jemalloc; then echo jemalloc; else echo "the C library's malloc"; fi)"
echo "mall on cores $MALL_CPUS, MariaDB and Redis on $SERVER_CPUS, load on $LOAD_CPUS;" \
  "$CONNECTIONS connections over all calls, $ROUNDS rounds of ${RUN_SECONDS}s per allocator"

RESULTS="$WORK/allocators"
: >"$RESULTS"
for round in $(seq 1 "$ROUNDS"); do
  if ((round % 2)); then order=("${NAMES[@]}"); else mapfile -t order < <(printf '%s\n' "${NAMES[@]}" | tac); fi
  for name in "${order[@]}"; do
    if [ -n "${PRELOAD[$name]}" ]; then start_mall "LD_PRELOAD=${PRELOAD[$name]}"; else start_mall; fi
    if [ -n "${PRELOAD[$name]}" ] && ! grep -q "${PRELOAD[$name]##*/}" "/proc/$MALL_PID/maps"; then
      echo "$name was not loaded into mall" >&2
      exit 1
    fi
    run_wrk "$CONNECTIONS" 3 "" >/dev/null  # warm-up
    m0="$(cpu_ticks "$MALL_PID")"
    out="$(run_wrk "$CONNECTIONS" "$RUN_SECONDS" "")"
    m1="$(cpu_ticks "$MALL_PID")"
    if grep -q -e 'Non-2xx' -e 'Socket errors' <<<"$out"; then
      echo "wrk reported failures with $name:" >&2
      echo "$out" >&2
      exit 1
    fi
    echo "$name $(awk '/^Requests\/sec:/ {print $2}' <<<"$out") $(awk '/requests in/ {print $1}' <<<"$out")" \
      "$((m1 - m0)) $(awk '$1 == "VmRSS:" {print $2}' "/proc/$MALL_PID/status")" >>"$RESULTS"
    stop_mall
  done
done

TICK_US=$((1000000 / $(getconf CLK_TCK)))
printf '%-10s %10s %14s %10s %10s\n' allocator "req/s" "mall us/call" "vs built" "rss MB"
built_us="$(awk -v tick="$TICK_US" '$1 == "built" { req += $3; m += $4 } END { print m * tick / req }' "$RESULTS")"
for name in "${NAMES[@]}"; do
  rps="$(awk -v n="$name" '$1 == n {print $2}' "$RESULTS" | sort -n |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
  awk -v n="$name" -v tick="$TICK_US" -v rps="$rps" -v base="$built_us" '
    $1 == n { req += $3; m += $4; if ($5 > rss) rss = $5 }
    END { us = m * tick / req; printf "%-10s %10.0f %14.1f %10.3f %10.0f\n", n, rps, us, us / base, rss / 1024 }' "$RESULTS"
done
echo "(req/s: median of the rounds; CPU per call summed over the rounds; rss: largest at the end of a run)"
