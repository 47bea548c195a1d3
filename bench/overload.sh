#!/usr/bin/env bash
# Overload: how `mall` holds a spike of connections far beyond what its pools
# serve at once, and how soon it answers again afterwards. On the demo shop,
# set up and pinned as in bench/load_lib.sh, with one call (default
# GetList/header of bench/demo_calls.tsv), it prints side by side:
#
# 1. calls answered a second (2xx) with 64 connections and with 5,000
#    connections (client time-out 30 s), and their ratio;
# 2. the latency of one call right after the spike;
# 3. the latency of one call right after waves of 5,000 clients that each
#    give up after 1 s (wrk stops and closes its connections);
# 4. the most threads and resident memory of `mall` seen during all of it,
#    and the responses by status from /internal/metric (503s and cancelled
#    requests among them);
# 5. the bytes and lines that `mall` logged during the spike and during the
#    waves (logging level info unless BENCH_LOG_LEVEL says otherwise).
#
#   bash bench/overload.sh
#   OVERLOAD_CONNECTIONS=5000 OVERLOAD_SECONDS=20 OVERLOAD_WAVES=2 bash bench/overload.sh
#   MALL_BINARY=/path/to/an/earlier/mall bash bench/overload.sh
#   OVERLOAD_PROFILE=/tmp/prof bash bench/overload.sh   # perf profiles of mall
#
# With OVERLOAD_PROFILE, mall is sampled with perf (call graphs) through the
# 64- and the 5,000-connection phases into <dir>/64.data and <dir>/5000.data,
# and the symbols with the most samples of each are printed after the figures.
export BENCH_LOG_LEVEL="${BENCH_LOG_LEVEL:-info}"
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"

CALL="${OVERLOAD_CALL:-GetList/header}"
BASE_CONNECTIONS=64
SPIKE_CONNECTIONS="${OVERLOAD_CONNECTIONS:-5000}"
SECONDS_EACH="${OVERLOAD_SECONDS:-20}"
WAVES="${OVERLOAD_WAVES:-2}"

# wrk and mall each hold a descriptor per connection.
ulimit -n "$(ulimit -Hn)"
load_setup
machine_line
echo "mall on cores $MALL_CPUS, MariaDB and Redis on $SERVER_CPUS, load on $LOAD_CPUS;" \
  "descriptors: soft $(ulimit -n), hard $(ulimit -Hn)"

# The most threads and resident memory of mall, sampled every 0.2 s.
PEAKS="$WORK/peaks"
echo "0 0" >"$PEAKS"
(
  max_threads=0 max_rss=0
  while kill -0 "$MALL_PID" 2>/dev/null; do
    read -r threads rss < <(awk '$1 == "Threads:" { t = $2 } $1 == "VmRSS:" { r = $2 }
      END { print t + 0, r + 0 }' "/proc/$MALL_PID/status" 2>/dev/null || echo "0 0")
    ((threads > max_threads)) && max_threads=$threads
    ((rss > max_rss)) && max_rss=$rss
    echo "$max_threads $max_rss" >"$PEAKS.tmp" && mv "$PEAKS.tmp" "$PEAKS"
    sleep 0.2
  done
) &
SAMPLER_PID=$!

load_call "$CALL"

PROFILE_DIR="${OVERLOAD_PROFILE:-}"
[ -z "$PROFILE_DIR" ] || mkdir -p "$PROFILE_DIR"
# Samples mall for $2 seconds into $PROFILE_DIR/$1.data, in the background.
profile_start() {
  [ -n "$PROFILE_DIR" ] || return 0
  perf record -q -F 499 -g -p "$MALL_PID" -o "$PROFILE_DIR/$1.data" -- sleep "$2" \
    >/dev/null 2>&1 &
}
# The symbols with the most samples (self) in $PROFILE_DIR/$1.data.
profile_top() {
  perf report -q -i "$PROFILE_DIR/$1.data" --no-children -g none --sort dso,sym --stdio 2>/dev/null |
    grep -E "^ +[0-9]" | cut -c1-160 | head -n "${2:-20}"
}

# Seconds that one call takes from connecting to the whole reply, and its status.
one_call() {
  curl -s -o /dev/null -w '%{time_total} s (HTTP %{http_code})' --max-time 120 \
    -X POST "http://$MALL_ADDR/go/Mall/$METHOD" -H 'Content-Type: application/json' \
    -H "User-Token: $TOKEN" -d "$BODY" || true
}

# One wrk run of $1 connections for $2 seconds with client time-out $3; prints
# "<2xx a second> <non-2xx> <time-outs> <socket errors> <p50> <p99>".
load_run() {
  local out
  out="$(run_wrk "$1" "$2" "$CALL" --timeout "$3" --latency)"
  echo "$out" >>"$WORK/wrk.log"
  awk -v secs="$2" '
    /requests in/ { total = $1 }
    /Non-2xx or 3xx responses:/ { non2xx = $NF }
    /Socket errors:/ { gsub(",", ""); for (i = 1; i <= NF; i++) {
        if ($i == "timeout") timeouts = $(i + 1); else if ($i ~ /^(connect|read|write)$/) errs += $(i + 1) } }
    $1 == "50%" { p50 = $2 } $1 == "99%" { p99 = $2 }
    END { printf "%.0f %d %d %d %s %s\n", (total - non2xx) / secs, non2xx, timeouts, errs,
      p50 ? p50 : "-", p99 ? p99 : "-" }' <<<"$out"
}

echo "call $CALL; each load phase ${SECONDS_EACH}s"
run_wrk "$BASE_CONNECTIONS" 2 "$CALL" >/dev/null  # warm-up
profile_start "$BASE_CONNECTIONS" "$SECONDS_EACH"
read -r base_rate base_non2xx base_to base_err base_p50 base_p99 < <(load_run "$BASE_CONNECTIONS" "$SECONDS_EACH" 30s)
wait_profile() { [ -z "$PROFILE_DIR" ] || sleep 1; }
wait_profile
# Bytes and lines of mall's log so far.
log_size() { wc -c -l <"$WORK/mall.out" | awk '{ print $2, $1 }'; }
read -r log_bytes0 log_lines0 < <(log_size)
profile_start "$SPIKE_CONNECTIONS" "$SECONDS_EACH"
read -r spike_rate spike_non2xx spike_to spike_err spike_p50 spike_p99 < <(load_run "$SPIKE_CONNECTIONS" "$SECONDS_EACH" 30s)
wait_profile
after_spike="$(one_call)"
read -r log_bytes1 log_lines1 < <(log_size)
after_waves=()
for w in $(seq 1 "$WAVES"); do
  run_wrk "$SPIKE_CONNECTIONS" 1 "$CALL" --timeout 1s >>"$WORK/wrk.log" 2>&1 || true
  after_waves+=("$(one_call)")
done
sleep 0.5
read -r log_bytes2 log_lines2 < <(log_size)
read -r max_threads max_rss_kb <"$PEAKS"
kill "$SAMPLER_PID" 2>/dev/null || true

echo
printf '%-28s %12s %10s %10s %10s %10s %10s\n' connections "2xx calls/s" non-2xx timeouts "sock errs" p50 p99
printf '%-28s %12s %10s %10s %10s %10s %10s\n' "$BASE_CONNECTIONS" "$base_rate" "$base_non2xx" "$base_to" "$base_err" "$base_p50" "$base_p99"
printf '%-28s %12s %10s %10s %10s %10s %10s\n' "$SPIKE_CONNECTIONS" "$spike_rate" "$spike_non2xx" "$spike_to" "$spike_err" "$spike_p50" "$spike_p99"
awk -v a="$spike_rate" -v b="$base_rate" 'BEGIN { printf "ratio %d / %d connections: %.2f (goal: at least 0.9)\n", '"$SPIKE_CONNECTIONS"', '"$BASE_CONNECTIONS"', b ? a / b : 0 }'
echo "one call right after the spike: $after_spike (goal: under 0.1 s)"
for w in "${!after_waves[@]}"; do
  echo "one call right after wave $((w + 1)) of $SPIKE_CONNECTIONS clients giving up after 1 s: ${after_waves[$w]}"
done
echo "most threads of mall: $max_threads (goal: under 300); most resident memory: $((max_rss_kb / 1024)) MB (goal: under 300)"
echo "logged by mall (level $BENCH_LOG_LEVEL): $((log_bytes1 - log_bytes0)) bytes in $((log_lines1 - log_lines0)) lines" \
  "during the spike, $((log_bytes2 - log_bytes1)) bytes in $((log_lines2 - log_lines1)) lines during the waves"
echo "responses by status (resp_total):"
answers_by_status | sed 's/^/  /'
if [ -n "$PROFILE_DIR" ]; then
  for n in "$BASE_CONNECTIONS" "$SPIKE_CONNECTIONS"; do
    echo "mall's most sampled symbols (self), $n connections ($PROFILE_DIR/$n.data):"
    profile_top "$n"
  done
fi
