#!/usr/bin/env bash
# Log growth: the bytes that `mall` writes to its standard output and error
# while one client loops on a request that writes a log line (the requests of
# mall/business/mall/log_loops_testing.h: unrouted calls, refused tokens, a
# guest, an account without a profile, a protobuf string that is not UTF-8,
# bodies that do not decode, an unknown commodity, a description without a
# translation, a client that leaves, refused heads, ...), at the template's
# level (debug) and at info. On the demo shop, set up and pinned as in
# bench/load_lib.sh, for each `mall` (the tree's, and MALL_BEFORE_BINARY beside
# it when given), each level and each request, a fresh `mall`:
#
#   the loop for LOG_GROWTH_WARM (2) s: each line's first occurrence, written
#   whole; then the bytes written over LOG_GROWTH_SECONDS (20) s more of the
#   loop, and the requests sent, each scaled to a minute.
#
# Then a patient client: the first LOG_GROWTH_PACED (1, 5 and 8) requests of
# PACED_REQUESTS below in turn, each once every LOG_GROWTH_PERIOD (10) s (9 to
# 11 s apart), a fresh `mall` for each number and level, for
# LOG_GROWTH_PACED_SECONDS (180) s: the bytes written in each minute from the
# client's start (the first holds the lines written whole), and the largest
# entry (a line with the frames of its stack).
#
# The goal: under 16 KB a minute for every request, and in every minute for
# every paced client ("ok" beside it). The loop is one client sending one
# request after the other, each on a connection of its own
# (bench/log_loop.cpp).
# LOG_GROWTH_REQUESTS: a regular expression (grep -E) of the request names to
# loop on (default all; "^$" none); LOG_GROWTH_LEVELS (debug info).
#
#   bash bench/log_growth.sh
#   MALL_BEFORE_BINARY=/path/to/old/mall LOG_GROWTH_REQUESTS='^(GET|no token)$' bash bench/log_growth.sh
#   MALL_BEFORE_BINARY=/path/to/old/mall LOG_GROWTH_REQUESTS='^$' bash bench/log_growth.sh  # paced only
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"

WARM="${LOG_GROWTH_WARM:-2}"
SECONDS_MEASURED="${LOG_GROWTH_SECONDS:-20}"
LEVELS="${LOG_GROWTH_LEVELS:-debug info}"
PATTERN="${LOG_GROWTH_REQUESTS:-.}"
AFTER_BINARY="${MALL_AFTER_BINARY:-}"
BEFORE_BINARY="${MALL_BEFORE_BINARY:-}"
PACED="${LOG_GROWTH_PACED-1 5 8}"
PERIOD="${LOG_GROWTH_PERIOD:-10}"
PACED_SECONDS="${LOG_GROWTH_PACED_SECONDS:-180}"
GOAL=16384
# The requests of the paced client, those that write the most first: the
# InternalError lines with their stacks, then the longest others.
PACED_REQUESTS=("unknown commodity" "no profile" "no account" "untranslated description"
  "GetList without a tab" "tampered token" "protobuf string not UTF-8" "client leaves")

export BENCH_MALL_STDERR=1
load_setup log_loop
stop_mall
AFTER_BINARY="${AFTER_BINARY:-$BUILD_DIR/mall/mall}"
LOOP="$BUILD_DIR/bench/log_loop"
KEY="$(sed -n 's/^token_key = "\(.*\)"$/\1/p' "$WORK/mall.toml")"
SALT="$(sed -n 's/^verify_salt = "\(.*\)"$/\1/p' "$WORK/mall.toml")"
"$LOOP" prepare
trap '"$LOOP" clear || true; load_cleanup' EXIT
machine_line
echo "mall on cores $MALL_CPUS, MariaDB and Redis on $SERVER_CPUS, the client on $LOAD_CPUS;" \
  "each request looped ${WARM} s, then measured over ${SECONDS_MEASURED} s;" \
  "paced: each request every ${PERIOD} s for ${PACED_SECONDS} s, measured minute by minute"

# The bytes of mall's standard output and error together.
log_bytes() { cat "$WORK/mall.out" "$WORK/mall.err" | wc -c; }

# Appends a row: `mall` $1 at level $2 for the client $3, $4 bytes written
# and $5 requests sent over $6 s.
row() {
  awk -v n="$1" -v l="$2" -v r="$3" -v b="$4" -v s="$5" -v t="$6" -v g="$GOAL" 'BEGIN {
      per_minute = b * 60 / t
      printf "%-7s %-6s %-30s %10.0f %16.0f  %s\n", n, l, r, s * 60 / t, per_minute,
        per_minute < g ? "ok" : "over"
    }' >>"$RESULTS"
}

# Starts `mall` $1 at level $2.
start_at() {
  write_server_toml "$WORK/mall.toml" "addr=$MALL_ADDR" "level=$2" "token_key=$KEY" \
    "verify_salt=$SALT"
  MALL_BINARY="$1" start_mall
}

# One row: `mall` $1 named $2 at level $3, looping on request $4.
measure() {
  local binary="$1" name="$2" level="$3" request="$4" bytes0 bytes1 sent
  start_at "$binary" "$level"
  taskset -c "$LOAD_CPUS" "$LOOP" run "$MALL_ADDR" "$KEY" "$SALT" "$request" "$WARM" >/dev/null
  bytes0="$(log_bytes)"
  sent="$(taskset -c "$LOAD_CPUS" "$LOOP" run "$MALL_ADDR" "$KEY" "$SALT" "$request" "$SECONDS_MEASURED")"
  bytes1="$(log_bytes)"
  stop_mall
  row "$name" "$level" "$request" $((bytes1 - bytes0)) "$sent" "$SECONDS_MEASURED"
}

# The bytes of the largest entry of mall's standard output and error: a line
# with the frames of its stack (" N# ..." and " ... and N more frames") that
# follow it.
largest_entry() {
  cat "$WORK/mall.out" "$WORK/mall.err" | awk '
    /^ ?[0-9]+# |^ \.\.\. and [0-9]+ more frames$/ { size += length($0) + 1; next }
    { if (size > most) most = size; size = length($0) + 1 }
    END { if (size > most) most = size; print most + 0 }'
}

# One row: `mall` $1 named $2 at level $3, the first $4 paced requests.
measure_paced() {
  local binary="$1" name="$2" level="$3" kinds=("${PACED_REQUESTS[@]:0:$4}") start bytes sent
  local minutes=() last at
  start_at "$binary" "$level"
  last="$(log_bytes)"
  start="$(date +%s.%N)"
  taskset -c "$LOAD_CPUS" "$LOOP" pace "$MALL_ADDR" "$KEY" "$SALT" "$PERIOD" "$PACED_SECONDS" \
    "${kinds[@]}" >"$WORK/sent" &
  for ((at = 60; at <= PACED_SECONDS; at += 60)); do
    sleep "$(awk -v s="$start" -v a="$at" -v n="$(date +%s.%N)" 'BEGIN { d = s + a - n; print (d > 0 ? d : 0) }')"
    bytes="$(log_bytes)"
    minutes+=($((bytes - last)))
    last="$bytes"
  done
  wait $!
  sent="$(cat "$WORK/sent")"
  printf '%-7s %-6s %-30s %10.0f %16s  %8s  %s\n' "$name" "$level" "$4 kinds, each every ${PERIOD} s" \
    "$(awk -v s="$sent" -v t="$PACED_SECONDS" 'BEGIN { print s * 60 / t }')" \
    "$(IFS=,; echo "${minutes[*]}")" "$(largest_entry)" \
    "$(printf '%s\n' "${minutes[@]}" | awk -v g="$GOAL" '$1 >= g { over = 1 } END { print over ? "over" : "ok" }')" \
    >>"$PACED_RESULTS"
  stop_mall
}

RESULTS="$WORK/results"
PACED_RESULTS="$WORK/paced_results"
: >"$RESULTS"
: >"$PACED_RESULTS"
mapfile -t REQUESTS < <("$LOOP" list | grep -E -- "$PATTERN")
for level in $LEVELS; do
  for request in "${REQUESTS[@]}"; do
    if [ -n "$BEFORE_BINARY" ]; then measure "$BEFORE_BINARY" before "$level" "$request"; fi
    measure "$AFTER_BINARY" after "$level" "$request"
  done
done
for level in $LEVELS; do
  for kinds in $PACED; do
    if [ -n "$BEFORE_BINARY" ]; then measure_paced "$BEFORE_BINARY" before "$level" "$kinds"; fi
    measure_paced "$AFTER_BINARY" after "$level" "$kinds"
  done
done

echo
printf '%-7s %-6s %-30s %10s %16s  %s\n' mall level request "requests/min" "log bytes/min" "goal 16 KB"
cat "$RESULTS"
if [ -s "$PACED_RESULTS" ]; then
  echo
  printf '%-7s %-6s %-30s %10s %16s  %8s  %s\n' mall level client "requests/min" "bytes by minute" \
    "largest" "goal 16 KB"
  cat "$PACED_RESULTS"
fi
