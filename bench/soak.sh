#!/usr/bin/env bash
# Soak: steady load over all calls of bench/demo_calls.tsv against the release
# `mall` (set up as in bench/load_lib.sh) for SOAK_SECONDS (default 120),
# sampling every SOAK_INTERVAL seconds (5) the resident memory, the bytes in
# use in the allocator's heap (from the heap profiling page), threads, open
# descriptors and the connections that `mall` holds to MariaDB and Redis.
#
# Fails (exit status 1) when a call failed, or when memory keeps growing after
# the warm-up (the first SOAK_WARMUP seconds, default a quarter of the run):
# the median resident memory of the last third of the later samples exceeds
# that of the first third by more than SOAK_GROWTH_KB (default 8192) or 5 %,
# whichever is more. Not part of the test command.
#
#   bash bench/soak.sh
#   SOAK_SECONDS=3600 SOAK_CONNECTIONS=32 bash bench/soak.sh
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"

DURATION="${SOAK_SECONDS:-120}"
INTERVAL="${SOAK_INTERVAL:-5}"
WARMUP="${SOAK_WARMUP:-$((DURATION / 4))}"
CONNECTIONS="${SOAK_CONNECTIONS:-16}"
GROWTH_KB="${SOAK_GROWTH_KB:-8192}"

load_setup
machine_line
echo "soak: ${DURATION}s, $CONNECTIONS connections over all calls, a sample every ${INTERVAL}s, warm-up ${WARMUP}s"

proc_field() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$MALL_PID/status"; }
# Established connections of mall to local port $1.
conns_to() {
  ss -Htnp state established "( dport = :$1 )" | grep -c "pid=$MALL_PID," || true
}

# Bytes in use in the allocator's heap, in kB.
heap_kb() {
  curl -s "http://$MALL_ADDR/internal/debug/pprof/heap?debug=0" |
    awk '/^# in_use_bytes = / { print int($4 / 1024) }'
}

SAMPLES="$WORK/samples"
printf '%6s %10s %10s %8s %6s %8s %8s\n' t "rss kB" "heap kB" threads fds mysql redis
sample() {
  local line
  line="$(printf '%6d %10d %10d %8d %6d %8d %8d' "$1" "$(proc_field VmRSS)" "$(heap_kb)" \
    "$(proc_field Threads)" \
    "$(ls "/proc/$MALL_PID/fd" | wc -l)" "$(conns_to "$MYSQL_PORT")" "$(conns_to "$REDIS_PORT")")"
  echo "$line"
  echo "$line" >>"$SAMPLES"
}

sample 0
run_wrk "$CONNECTIONS" "$DURATION" "" >"$WORK/wrk.out" &
WRK_PID=$!
START=$(date +%s)
while kill -0 "$WRK_PID" 2>/dev/null; do
  sleep "$INTERVAL"
  kill -0 "$WRK_PID" 2>/dev/null || break
  sample $(($(date +%s) - START))
done
wait "$WRK_PID"
sample $(($(date +%s) - START))
kill -0 "$MALL_PID" 2>/dev/null || { echo "FAIL: mall exited" >&2; exit 1; }

echo
grep -E 'requests in|Requests/sec|Non-2xx|Socket errors' "$WORK/wrk.out"
status=0
if grep -q -e 'Non-2xx' -e 'Socket errors' "$WORK/wrk.out"; then
  echo "FAIL: calls failed during the soak"
  status=1
fi

# Memory after the warm-up: the medians of the first and of the last third.
verdict="$(awk -v warm="$WARMUP" -v limit="$GROWTH_KB" '
  $1 >= warm { n++; t[n] = $1; rss[n] = $2; heap[n] = $3 }
  function median(a, from, to,   k, i, j, v, tmp) {
    k = 0
    for (i = from; i <= to; i++) v[++k] = a[i]
    for (i = 2; i <= k; i++) { tmp = v[i]; for (j = i - 1; j >= 1 && v[j] > tmp; j--) v[j + 1] = v[j]; v[j + 1] = tmp }
    return v[int((k + 1) / 2)]
  }
  END {
    if (n < 3) { print "SKIP too few samples after the warm-up"; exit }
    third = int(n / 3)
    first = median(rss, 1, third); last = median(rss, n - third + 1, n)
    allowed = limit; if (first * 0.05 > allowed) allowed = first * 0.05
    printf "%s rss after warm-up %d kB (median of t=%d..%d s), at the end %d kB (t=%d..%d s), growth %d kB, allowed %d kB; heap in use %d kB then %d kB\n",
      (last - first > allowed ? "FAIL" : "OK"), first, t[1], t[third], last, t[n - third + 1], t[n],
      last - first, allowed, median(heap, 1, third), median(heap, n - third + 1, n)
  }' "$SAMPLES")"
echo "start: rss $(awk 'NR == 1 {print $2}' "$SAMPLES") kB; $verdict"
case "$verdict" in FAIL*) status=1 ;; esac
exit "$status"
