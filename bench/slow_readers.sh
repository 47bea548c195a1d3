#!/usr/bin/env bash
# Ordinary calls beside clients that ask large replies and never read them,
# against the same calls alone and beside as many clients that read theirs;
# beside an older build when given.
#
# On the demo grown to SLOW_SCALE (1000) times its catalogue
# (bench/scale_lib.sh), for each build and each load below, `mall` started
# afresh and warmed with one call of each kind, wrk calls GetBuying (single
# item) with SLOW_CONCURRENCY (4) connections:
#
#   alone    for SLOW_BASE_SECONDS (10)
#   deaf N   while N clients (each of SLOW_CLIENTS: 300, then 1000) come,
#            SLOW_BATCH (10) every SLOW_INTERVAL_MS (500), each on a
#            connection with a 4 KiB receive buffer, ask GetDataContent (new
#            arrivals) or GetList (header) and never read the reply
#            (bench/large_reply_clients): the arrivals; then for SLOW_TAIL (30)
#            seconds after the last came, the clients holding their replies:
#            the hold
#   read N   the same with clients that read their replies
#   mixed N  the N clients that never read, and among them, spread evenly,
#            SLOW_STEADY (50) that read 16 KiB of their replies every 100 ms and
#            SLOW_PAUSE (20) that read nothing for 5 s and then all of it
#   SPEC     with SLOW_SPECS, in place of those: each of its clients' specs
#            (bench/large_reply_clients: "deaf=40,steady=8",
#            "paced-4096-5000-0=120", ...) as it stands
#
# The clients that read check that each reply came whole and byte for byte
# equal to the first reply of its call (asked once before they come).
# Per run: GetBuying's calls answered and p99 latency (wrk), during the
# arrivals and during the hold apart, the hold's and the arrivals' p99 to that
# of `alone` (what clients that hold replies cost the others), the arrivals'
# p99 to that of `read N` of the same build (while they come, the large calls
# take the same CPU time whether their clients read or not), the readers whose
# replies came whole and byte-exact, by kind, what the readers got (whole, a
# 503 in place of the reply, another whole reply, cut, unfinished when the
# clients gave up) and how long at most they waited for its first byte,
# GetBuying's answers other than 200 (resp_total by status; wrk's connections
# closing at the end cancel up to SLOW_CONCURRENCY calls) and wrk's time-outs,
# the peak resident memory of `mall` (VmHWM) and its ratio to that of `read N`
# of the same build, the refusals that http_refused_total counted (those not
# 0), and the threads that waited for room in the memory budget
# (bench/room_waits.py: the most at once and the longest wait of one), and
# where the peak went (bench/memory_trace.py: when it came, the allocator's
# bytes in use and resident then; with SLOW_TRACE_DIR, each run's samples in a
# file there). The builds:
#
#   after    the tree's release `mall` (or MALL_AFTER_BINARY)
#   before   MALL_BEFORE_BINARY, when given (for instance a build of main)
#
# SLOW_LOADS: the loads beside `alone` for each number of clients (default
# "deaf read mixed"). SLOW_MALL_ENV: environment assignments for every `mall`
# run, for instance 'SERVER.MAX_REQUEST_MEMORY=67108864'. The demo is grown
# once (scale_grow_to): with BENCH_KEEP_SERVERS=1 and then MALL_KEEP_DATA=1 a
# later run reuses it, growing it further when SLOW_SCALE is larger.
#
#   bash bench/slow_readers.sh
#   MALL_BEFORE_BINARY=/path/to/main/mall SLOW_ROUNDS=2 bash bench/slow_readers.sh
#
# Pinning as in bench/load_lib.sh (mall 0,1; servers 2,3; load and clients 4-7).
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"
source "$ROOT/bench/scale_lib.sh"

SCALE="${SLOW_SCALE:-1000}"
CLIENT_COUNTS="${SLOW_CLIENTS:-300 1000}"
BATCH="${SLOW_BATCH:-10}"
INTERVAL_MS="${SLOW_INTERVAL_MS:-500}"
TAIL="${SLOW_TAIL:-30}"
BASE_SECONDS="${SLOW_BASE_SECONDS:-10}"
CONCURRENCY="${SLOW_CONCURRENCY:-4}"
ROUNDS="${SLOW_ROUNDS:-1}"
KINDS="${SLOW_LOADS:-deaf read mixed}"
read -r -a SPECS <<<"${SLOW_SPECS:-}"
STEADY="${SLOW_STEADY:-50}"
PAUSE="${SLOW_PAUSE:-20}"
read -r -a MALL_ENV <<<"${SLOW_MALL_ENV:-}"
CALL=GetBuying/single
LARGE=('GetDataContent:{"section":"newArrival"}' 'GetList:{"tabType":"header"}')

load_setup large_reply_clients
stop_mall
CLIENTS_BIN="$BUILD_DIR/bench/large_reply_clients"
load_builds
LOADS=(alone)
if ((${#SPECS[@]})); then
  LOADS+=("${SPECS[@]}")
else
  for n in $CLIENT_COUNTS; do
    for kind in $KINDS; do LOADS+=("$kind $n"); done
  done
fi

machine_line
for i in "${!LABELS[@]}"; do echo "${LABELS[$i]}: ${BINARIES[$i]} ${SLOW_MALL_ENV:-}"; done
echo "mall on cores $MALL_CPUS, MariaDB and Redis on $SERVER_CPUS, load on $LOAD_CPUS"
scale_grow_to "$SCALE"

peak_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
# wrk's p99 latency in ms, from its --latency output on standard input.
p99_ms() {
  awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
    f = (u == "us") ? 0.001 : (u == "s") ? 1000 : (u == "m") ? 60000 : 1; printf "%.1f", v * f }'
}
wrk_calls() { awk '/requests in/ {print $1}'; }
wrk_timeouts() { awk '/Socket errors/ { sub(/.*timeout /, ""); t = $1 } END { print t + 0 }'; }
# `mall`'s metrics: "<status>:<count>" of $1's answers but 200; then the
# refusals counted, "<reason>:<count>" ("<reason> <status>:<count>" for those
# answered with a status).
answers_not_200() {
  curl -s --max-time 60 "http://$MALL_ADDR/internal/metric" |
    awk -v m="$1" '$0 ~ "^resp_total\\{" && index($0, "method=\"" m "\"") && !index($0, "status=\"200\"") && $NF > 0 {
      match($0, /status="[^"]*"/); printf "%s%s:%d", sep, substr($0, RSTART + 8, RLENGTH - 9), $NF; sep = " " }'
}
refusals() {
  curl -s --max-time 60 "http://$MALL_ADDR/internal/metric" |
    awk '/^http_refused_total\{/ && $NF > 0 { match($0, /reason="[^"]*"/); r = substr($0, RSTART + 8, RLENGTH - 9)
      match($0, /status="[^"]*"/); s = substr($0, RSTART + 8, RLENGTH - 9)
      printf "%s%s%s:%d", sep, r, (s == "none" ? "" : " " s), $NF; sep = " " }'
}
warm() {
  local call
  for call in "${LARGE[@]}" 'GetBuying:{"cid":1010}'; do
    curl -s --max-time 120 -o /dev/null -H 'Content-Type: application/json' \
      -H "User-Token: $TOKEN" -d "${call#*:}" "http://$MALL_ADDR/go/Mall/${call%%:*}"
  done
}

RESULTS="$WORK/slow_readers"
: >"$RESULTS"
for round in $(seq 1 "$ROUNDS"); do
  for k in $(seq 0 $((${#LABELS[@]} - 1))); do
    i=$(((k + round - 1) % ${#LABELS[@]}))  # each round starts with the next build
    for load in "${LOADS[@]}"; do
      MALL_BINARY="${BINARIES[$i]}" start_mall "${MALL_ENV[@]}"
      warm
      rm -f "$WORK/waits.stop"
      python3 "$ROOT/bench/room_waits.py" "$MALL_PID" "$WORK/waits.stop" >"$WORK/waits.out" &
      waits_pid=$!
      python3 "$ROOT/bench/memory_trace.py" "$MALL_PID" "$MALL_ADDR" "$WORK/waits.stop" \
        ${SLOW_TRACE_DIR:+"$SLOW_TRACE_DIR/${LABELS[$i]}-$round-${load// /_}.trace"} >"$WORK/memory.out" &
      memory_pid=$!
      clients_out="" readers="" got=""
      if [ "$load" = alone ]; then
        out="$(run_wrk "$CONCURRENCY" "$BASE_SECONDS" "$CALL" --latency --timeout 60s)"
        hold="$out"
      else
        mode="${load% *}" count="${load#* }"
        case "$mode" in
          mixed) spec="deaf=$count,steady=$STEADY,pause=$PAUSE" count=$((count + STEADY + PAUSE)) ;;
          *=*) spec="$load" count="$(tr ',' '\n' <<<"$load" | awk -F= '{ n += $2 } END { print n }')" ;;
          *) spec="$mode=$count" ;;
        esac
        rm -f "$WORK/clients.in" && mkfifo "$WORK/clients.in"
        taskset -c "$LOAD_CPUS" "$CLIENTS_BIN" "$MALL_ADDR" "$TOKEN" "$spec" "$BATCH" \
          "$INTERVAL_MS" "${LARGE[@]}" <"$WORK/clients.in" >"$WORK/clients.out" &
        clients_pid=$!
        exec 7>"$WORK/clients.in"
        arrivals=$(((count + BATCH - 1) / BATCH * INTERVAL_MS / 1000))
        out="$(run_wrk "$CONCURRENCY" "$arrivals" "$CALL" --latency --timeout 60s)"
        hold="$(run_wrk "$CONCURRENCY" "$TAIL" "$CALL" --latency --timeout 60s)"
        exec 7>&-
        wait "$clients_pid" || true
        clients_out="$(tr '\n' ' ' <"$WORK/clients.out")"
        readers="$(sed -n 's/^readers whole and byte-exact: \([^;]*\);.*/\1/p' "$WORK/clients.out")"
        got="$(sed -n 's/^readers got: //p' "$WORK/clients.out")"
      fi
      touch "$WORK/waits.stop"
      wait "$waits_pid" "$memory_pid" || true
      memory="$(sed -n 's/^memory: //p' "$WORK/memory.out")"
      waits="$(sed -n 's/^room waits: //p' "$WORK/waits.out")"
      timeouts=$(($(wrk_timeouts <<<"$out") + $(wrk_timeouts <<<"$hold")))
      # label|load|p99 ms|calls|hold p99 ms|hold calls|not 200|time-outs|peak KB|refusals|readers whole|readers got|room waits|clients|memory
      echo "${LABELS[$i]}|$load|$(p99_ms <<<"$out")|$(wrk_calls <<<"$out")|$(p99_ms <<<"$hold")|$(
        wrk_calls <<<"$hold")|$(answers_not_200 GetBuying)|$timeouts|$(peak_kb "$MALL_PID")|$(
        refusals)|$readers|$got|$waits|$clients_out|$memory" | tee -a "$RESULTS"
      stop_mall
    done
  done
done

echo
echo "== GetBuying at concurrency $CONCURRENCY on the ${SCALE}x demo beside clients asking large replies" \
  "($BATCH every ${INTERVAL_MS} ms, then held ${TAIL} s), $ROUNDS round(s)"
echo "| build | load | GetBuying calls, arrivals; hold | p99 ms, arrivals | p99 ms, hold | arrivals p99 / alone | hold p99 / alone | arrivals p99 / read N | GetBuying not 200 | wrk time-outs | peak resident MB | peak / read N | refusals | readers whole and byte-exact | readers got | room waits | memory |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"
awk -F'|' '
  function add(a, key, v, sep) { a[key] = a[key] (a[key] != "" ? sep : "") v }
  { key = $1 "|" $2; if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    add(p99, key, $3, ", "); p99sum[key] += $3; runs[key]++
    add(hold, key, $5, ", "); holdsum[key] += $5
    add(calls, key, $4 "; " $6, ", ")
    add(bad, key, ($7 == "" ? "none" : $7), "; ")
    add(tmo, key, $8, ", ")
    add(mb, key, sprintf("%.0f", $9 / 1024), ", "); peak[key] += $9
    add(ref, key, ($10 == "" ? "none" : $10), "; ")
    add(whole, key, ($11 == "" ? "-" : $11), "; ")
    add(got, key, ($12 == "" ? "-" : $12), "; ")
    add(waits, key, ($13 == "" ? "-" : $13), "; ")
    add(memory, key, ($15 == "" ? "-" : $15), "; ") }
  END {
    for (j = 1; j <= n; j++) {
      key = order[j]; split(key, part, "|"); build = part[1]; load = part[2]
      alone = build "|alone"; reading = load; sub(/^(deaf|mixed)/, "read", reading); reading = build "|" reading
      r0 = (load != "alone" && alone in runs && p99sum[alone] > 0) ? sprintf("%.2f", (p99sum[key] / runs[key]) / (p99sum[alone] / runs[alone])) : "-"
      r1 = (load != "alone" && alone in runs && holdsum[alone] > 0) ? sprintf("%.2f", (holdsum[key] / runs[key]) / (holdsum[alone] / runs[alone])) : "-"
      deaf = (load ~ /^(deaf|mixed)/ && reading in runs)
      r2 = (deaf && p99sum[reading] > 0) ? sprintf("%.2f", (p99sum[key] / runs[key]) / (p99sum[reading] / runs[reading])) : "-"
      r3 = deaf ? sprintf("%.2f", (peak[key] / runs[key]) / (peak[reading] / runs[reading])) : "-"
      printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", build, load, calls[key], p99[key], (load == "alone" ? "-" : hold[key]), r0, r1, r2, bad[key], tmo[key], mb[key], r3, ref[key], whole[key], got[key], waits[key], memory[key]
    }
  }' "$RESULTS"
