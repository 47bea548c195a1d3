#!/usr/bin/env bash
# Trace memory: what the first logged stack trace costs `mall` in memory and
# the calls under way. On the demo shop at each of TRACE_SCALES (1 1000) times
# its catalogue (bench/scale_lib.sh), set up and pinned as in
# bench/load_lib.sh, for each `mall` (the tree's, and those of TRACE_BEFORE
# beside it), each started afresh, their order turning round by round:
#
#   GetData on TRACE_CONNECTIONS (64) wrk connections: TRACE_WARM (10) s of
#   warm-up, TRACE_SECONDS (10) s without a failure, then TRACE_SECONDS more
#   with the process's first failure in their middle (a GetBuying of a
#   commodity that does not exist: answered 400, its "InternalError at:" lines
#   carry stack traces); then 12 s without load (a process that names frames
#   for `mall`, where one does, ends 10 s after its last look-up).
#
# Per scale and `mall` it prints the peak of the resident memory of `mall`
# plus the private memory of its children (sampled every 0.2 s) over the
# seconds without the failure and over those with it, and the same 12 s after
# (with the children left then); GetData's p99 over the seconds without the
# failure and over those with it, and their ratio (the goal: at most 1.2);
# the seconds of the failing call and the lines with a stack that it wrote.
# With other builds, the ratios of the peaks and of what stays after, this
# tree's over each of theirs.
#
#   bash bench/trace_memory.sh
#   TRACE_BEFORE="main=/path/to/main/mall old=/path/to/old/mall" TRACE_ROUNDS=2 bash bench/trace_memory.sh
#
# MALL_BEFORE_BINARY=/path/to/mall is the same as TRACE_BEFORE="before=/path/to/mall".
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"
source "$ROOT/bench/scale_lib.sh"

SCALES="$(scale_sizes ${TRACE_SCALES:-1 1000})"
CONNECTIONS="${TRACE_CONNECTIONS:-64}"
WARM="${TRACE_WARM:-10}"
PHASE="${TRACE_SECONDS:-10}"
ROUNDS="${TRACE_ROUNDS:-1}"
AFTER_BINARY="${MALL_AFTER_BINARY:-}"
BEFORE="${TRACE_BEFORE:-}"
if [ -n "${MALL_BEFORE_BINARY:-}" ]; then BEFORE="before=$MALL_BEFORE_BINARY $BEFORE"; fi
FAILING_BODY='{"cid":999999}'

load_setup
stop_mall
AFTER_BINARY="${AFTER_BINARY:-$BUILD_DIR/mall/mall}"
NAMES=(after)
BINARIES=("$AFTER_BINARY")
for named in $BEFORE; do
  NAMES+=("${named%%=*}")
  BINARIES+=("${named#*=}")
done
machine_line
for i in "${!NAMES[@]}"; do echo "${NAMES[$i]}: ${BINARIES[$i]}"; done
echo "mall on cores $MALL_CPUS, MariaDB and Redis on $SERVER_CPUS, load on $LOAD_CPUS;" \
  "$CONNECTIONS connections on GetData, ${WARM} s warm-up, ${PHASE} s without and ${PHASE} s" \
  "with the first failure"

# "<kB> <children>": mall's VmRSS plus the private resident memory of its
# children (what they do not share with mall), and their number.
total_kb() {
  local kb n=0 pid
  kb="$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$MALL_PID/status")"
  for pid in $(pgrep -P "$MALL_PID" || true); do
    kb=$((kb + $(awk '$1 ~ /^Private_(Clean|Dirty):$/ { k += $2 } END { print k + 0 }' \
      "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)))
    n=$((n + 1))
  done
  echo "$kb $n"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The p99 of a wrk --latency report ($1), in ms.
p99_ms() {
  awk '$1 == "99%" {
      v = $2 + 0
      if ($2 ~ /us$/) v /= 1000; else if ($2 ~ /ms$/) v *= 1; else if ($2 ~ /m$/) v *= 60000
      else if ($2 ~ /s$/) v *= 1000
      printf "%.1f", v
    }' "$1"
}

# GetData for $1 s; with $2 = 1 the failing call at half time (its
# "<status> <seconds>" into $WORK/failed). Writes "<peak kB> <p99 ms>" into
# $WORK/phase.
load_phase() {
  local seconds="$1" fail="$2" wrk_pid peak=0 kb start call_pid=
  run_wrk "$CONNECTIONS" "$seconds" GetData --latency --timeout 60s >"$WORK/wrk.log" 2>&1 &
  wrk_pid=$!
  start="$(now_ms)"
  while kill -0 "$wrk_pid" 2>/dev/null; do
    read -r kb _ < <(total_kb)
    ((kb > peak)) && peak="$kb"
    if ((fail == 1)) && [ -z "$call_pid" ] && (($(now_ms) - start >= seconds * 500)); then
      curl -s -o /dev/null -w '%{http_code} %{time_total}\n' --max-time 60 -X POST \
        "http://$MALL_ADDR/go/Mall/GetBuying" -H 'Content-Type: application/json' \
        -H "User-Token: $TOKEN" -d "$FAILING_BODY" >"$WORK/failed" &
      call_pid=$!
    fi
    sleep 0.2
  done
  wait "$wrk_pid" || true
  if [ -n "$call_pid" ]; then wait "$call_pid" || true; fi
  if grep -q -e 'Non-2xx' -e 'Socket errors' "$WORK/wrk.log"; then
    echo "wrk reported failures:" >&2
    cat "$WORK/wrk.log" >&2
    exit 1
  fi
  echo "$peak $(p99_ms "$WORK/wrk.log")" >"$WORK/phase"
}

# One round of the `mall` $1 named $2 at scale $3; appends its line to $RESULTS.
measure() {
  local binary="$1" name="$2" scale="$3" peak0 p0 peak1 p1 after left status seconds stacks
  MALL_BINARY="$binary" start_mall
  run_wrk "$CONNECTIONS" "$WARM" GetData --timeout 60s >/dev/null 2>&1
  load_phase "$PHASE" 0
  read -r peak0 p0 <"$WORK/phase"
  load_phase "$PHASE" 1
  read -r peak1 p1 <"$WORK/phase"
  sleep 12
  read -r after left < <(total_kb)
  read -r status seconds <"$WORK/failed"
  stacks="$(grep -c '; stack: ' "$WORK/mall.out" || true)"
  ((stacks > 0)) || { echo "$name: the failing call ($status) logged no stack" >&2; exit 1; }
  stop_mall
  # scale|name|peak0 kB|peak1 kB|after kB|left|p99 without|p99 with|failing s|stacks
  echo "$scale|$name|$peak0|$peak1|$after|$left|$p0|$p1|$seconds|$stacks" >>"$RESULTS"
}

RESULTS="$WORK/results"
: >"$RESULTS"
count="${#NAMES[@]}"
for scale in $SCALES; do
  scale_grow_to "$scale"
  for round in $(seq 1 "$ROUNDS"); do
    for k in $(seq 0 $((count - 1))); do
      i=$(((k + round - 1) % count))  # each round starts with the next build
      measure "${BINARIES[$i]}" "${NAMES[$i]}" "$scale"
    done
  done
done

echo
echo "resident memory of mall plus its children's private memory, MB; GetData p99, ms"
echo "| scale | mall | peak without the failure | peak with it | 12 s after (children) | p99 without | p99 with | with / without | failing call s | lines with a stack |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"
awk -F'|' '{
    printf "| %sx | %s | %.1f | %.1f | %.1f (%d) | %s | %s | %.2f | %s | %s |\n", $1, $2, $3 / 1024,
      $4 / 1024, $5 / 1024, $6, $7, $8, ($7 > 0 ? $8 / $7 : 0), $9, $10
  }' "$RESULTS"
if ((count > 1)); then
  echo
  echo "this tree over each other build, means of the rounds (peak with the failure; 12 s after):"
  awk -F'|' '{ key = $1 "|" $2; n[key]++; peak[key] += $4; after[key] += $5; scales[$1] = 1; names[$2] = 1 }
    END {
      for (s in scales) for (b in names) {
        if (b == "after") continue
        a = s "|after"; o = s "|" b
        if (!n[a] || !n[o]) continue
        printf "%sx, after / %s: %.3f; %.3f\n", s, b, (peak[a] / n[a]) / (peak[o] / n[o]),
          (after[a] / n[a]) / (after[o] / n[o])
      }
    }' "$RESULTS" | sort -n
fi
