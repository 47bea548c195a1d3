#!/usr/bin/env bash
# The stop under load: SIGTERM while STOP_CONNECTIONS (64) keep-alive clients
# call the demo's calls in turn (bench/stop_clients: each sends its next call
# as soon as a reply has come, connects again after a reply that says
# "Connection: close" or a connection's end, and ends once a connect fails).
# On the demo at each size of STOP_SCALES (1 1000, in times its catalogue;
# bench/scale_lib.sh grows it), STOP_ROUNDS (5) stops per size and build, the
# builds alternating round by round; each stop with `mall` started afresh,
# warmed with one call of each kind, STOP_LEAD (3) s of load, then SIGTERM.
#
# Per stop: the requests sent, the replies whole (200, "503c": 503 with
# "Connection: close", others), the requests left without a reply
# (no_reply) or with a cut one (cut), of those the ones on a connection
# opened after the stop had begun (late: a connect that the listener took
# just before it closed), requests whose write failed (unsent), the seconds
# from the signal to the end of `mall` and its exit status, and the seconds
# from the signal to the first and the last lost request. Then per size and
# build the sums and the stop's median and longest time, and the ratio of the
# medians after / before. The builds:
#
#   after    the tree's release `mall` (or MALL_AFTER_BINARY)
#   before   MALL_BEFORE_BINARY, when given (for instance a build of main)
#
#   bash bench/stop_under_load.sh
#   MALL_BEFORE_BINARY=/path/to/main/mall bash bench/stop_under_load.sh
#   STOP_SCALES=1000 STOP_ROUNDS=2 bash bench/stop_under_load.sh
#
# Pinning as in bench/load_lib.sh (mall 0,1; servers 2,3; clients 4-7).
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"
source "$ROOT/bench/scale_lib.sh"

SCALES="$(scale_sizes ${STOP_SCALES:-1 1000})"
ROUNDS="${STOP_ROUNDS:-5}"
CONNECTIONS="${STOP_CONNECTIONS:-64}"
LEAD="${STOP_LEAD:-3}"

load_setup stop_clients
stop_mall
CLIENTS_BIN="$BUILD_DIR/bench/stop_clients"
load_builds
mapfile -t CALLS < <(awk -F'\t' '!/^#/ && NF >= 3 { print $2 ":" $3 }' "$CALLS_FILE")

machine_line
for i in "${!LABELS[@]}"; do echo "${LABELS[$i]}: ${BINARIES[$i]}"; done
echo "mall on cores $MALL_CPUS, MariaDB and Redis on $SERVER_CPUS, clients on $LOAD_CPUS;" \
  "$CONNECTIONS keep-alive clients on the ${#CALLS[@]} calls in turn, SIGTERM after ${LEAD}s"

now() { date +%s.%N; }
warm() {
  local call
  for call in "${CALLS[@]}"; do
    curl -s --max-time 120 -o /dev/null -H 'Content-Type: application/json' \
      -H "User-Token: $TOKEN" -d "${call#*:}" "http://$MALL_ADDR/go/Mall/${call%%:*}"
  done
}

# One stop of the `mall` $1, named $2, on the demo at size $3; appends its
# line to $RESULTS.
stop_once() {
  local signal ended status=0 clients_pid
  MALL_BINARY="$1" start_mall
  warm
  taskset -c "$LOAD_CPUS" "$CLIENTS_BIN" "$MALL_ADDR" "$TOKEN" "$CONNECTIONS" $((LEAD + 60)) \
    "${CALLS[@]}" >"$WORK/clients.out" &
  clients_pid=$!
  sleep "$LEAD"
  signal="$(now)"
  kill -TERM "$MALL_PID"
  wait "$MALL_PID" || status=$?
  ended="$(now)"
  MALL_PID=
  wait "$clients_pid"
  awk -v name="$2" -v scale="$3" -v signal="$signal" -v ended="$ended" -v status="$status" '
    { for (i = 1; i < NF; i++) v[$i] = $(i + 1)
      for (i = 4; i <= NF && $i != "no_reply"; i++) { split($i, p, ":")
        if (p[1] == "200") ok = p[2]; else if (p[1] == "503c") refused = p[2]; else other += p[2] }
      lost = "-"
      if (v["lost_at"] != "-") { split(v["lost_at"], t, /\.\./)
        lost = sprintf("%.3f..%.3f", t[1] - signal, t[2] - signal) }
      printf "%-6s %5s %6s %6d %6d %5d %8d %5d %6d %5d %7.3f %4s  %s\n", name, scale, v["sent"],
        ok, refused, other, v["no_reply"], v["cut"], v["unsent"], v["late"], ended - signal,
        status, lost }' "$WORK/clients.out" >>"$RESULTS"
}

RESULTS="$WORK/stops"
: >"$RESULTS"
for scale in $SCALES; do
  scale_grow_to "$scale"
  for round in $(seq 1 "$ROUNDS"); do
    for k in $(seq 0 $((${#LABELS[@]} - 1))); do
      i=$(((k + round - 1) % ${#LABELS[@]}))  # each round starts with the next build
      stop_once "${BINARIES[$i]}" "${LABELS[$i]}" "$scale"
    done
  done
done

echo "machine after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%-6s %5s %6s %6s %6s %5s %8s %5s %6s %5s %7s %4s  %s\n' mall scale sent 200 503c other \
  no_reply cut unsent late "stop s" exit "lost (s after the signal)"
sort -s -k2,2n -k1,1 "$RESULTS"
echo
echo "per size and build: stops, requests sent, no_reply + cut (late among them), stop seconds median and longest"
sort -s -k2,2n -k1,1 -k11,11n "$RESULTS" | awk '
  { key = $2 " " $1; if (!(key in n)) order[++keys] = key
    n[key]++; sent[key] += $3; lost[key] += $7 + $8; late[key] += $10; s[key, n[key]] = $11 }
  END { for (j = 1; j <= keys; j++) { key = order[j]; m = n[key]
          med = (m % 2) ? s[key, (m + 1) / 2] : (s[key, m / 2] + s[key, m / 2 + 1]) / 2
          median[key] = med
          printf "%-12s %3d stops %8d sent %6d lost (%d late)  stop %.3f s median, %.3f s longest\n",
            key, m, sent[key], lost[key], late[key], med, s[key, m] }
        for (j = 1; j <= keys; j++) { key = order[j]; split(key, p, " ")
          if (p[2] == "after" && (p[1] " before") in median && median[p[1] " before"] > 0)
            printf "stop time after / before at %sx: %.3f\n", p[1], median[key] / median[p[1] " before"] } }'
