# Shared set-up of the load benchmarks (calls_vs_floor.sh, soak.sh). Source it.
#
# load_setup builds the release tree, starts the private servers with the demo
# shop, pins them, starts `mall` pinned apart from the load generator with a
# mall.toml written from config/mall.toml.in in $WORK, and mints the demo
# caller's token. Afterwards:
# MALL_PID, MALL_ADDR, MYSQL_PID, REDIS_PID, MYSQL_PORT, REDIS_PORT, TOKEN,
# WORK, CALLS_FILE. Everything started is stopped on exit.
#
# BENCH_MALL_PRELOAD: a library that `mall` is started with (LD_PRELOAD), for
# instance another memory allocator. MALL_BINARY: the `mall` to run (default
# the release tree's; another build, for instance an earlier commit's).
# BENCH_LOG_LEVEL: its `logging.level` (default error); its log is $WORK/mall.out
# (standard error apart in $WORK/mall.err with BENCH_MALL_STDERR=1).
# Cores (taskset lists): BENCH_MALL_CPUS (default 0,1), BENCH_SERVER_CPUS
# (2,3), BENCH_LOAD_CPUS (4-7), for `mall`, MariaDB and Redis, and the load.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

MALL_CPUS="${BENCH_MALL_CPUS:-0,1}"
SERVER_CPUS="${BENCH_SERVER_CPUS:-2,3}"
LOAD_CPUS="${BENCH_LOAD_CPUS:-4-7}"
CALLS_FILE="${BENCH_CALLS_FILE:-$ROOT/bench/demo_calls.tsv}"
export BENCH_CALLS_FILE="$CALLS_FILE"

load_cleanup() {
  if [ -n "${MALL_PID:-}" ]; then stop_mall; fi
  if [ "${BENCH_KEEP_SERVERS:-0}" != 1 ]; then
    MALL_BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/servers.sh" stop || true
  fi
  [ -n "${WORK:-}" ] && rm -rf "$WORK"
}

# Arguments: further targets to build beside mall and mall_token.
load_setup() {
  install_packages "${EXTRA_PACKAGES[@]}"
  build_tree mall mall_token "$@" >/dev/null
  trap load_cleanup EXIT
  MALL_LOAD_DEMO=1 MALL_BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/servers.sh" start >/dev/null
  source "$BUILD_DIR/servers/env"
  MYSQL_PID="$(cat "$BUILD_DIR/servers/mariadb.pid")"
  REDIS_PID="$(cat "$BUILD_DIR/servers/redis.pid")"
  MYSQL_PORT="$MALL_TEST_MYSQL_PORT"
  REDIS_PORT="${MALL_TEST_REDIS_ADDR##*:}"
  taskset -a -c -p "$SERVER_CPUS" "$MYSQL_PID" >/dev/null
  taskset -a -c -p "$SERVER_CPUS" "$REDIS_PID" >/dev/null

  WORK="$(mktemp -d /tmp/mall_load_XXXXXX)"
  MALL_ADDR="127.0.0.1:$(spare_port)"
  write_server_toml "$WORK/mall.toml" "addr=$MALL_ADDR" "level=${BENCH_LOG_LEVEL:-error}" \
    "token_key=$(random_secret)" "verify_salt=$(random_secret)"
  start_mall ${BENCH_MALL_PRELOAD:+"LD_PRELOAD=$BENCH_MALL_PRELOAD"}
  TOKEN="$("$BUILD_DIR/mall/mall_token" -config "$WORK/mall.toml" encode 10001 demo-app-salt app)"
  export MALL_BENCH_TOKEN="$TOKEN"
}

# Starts `mall` ($MALL_BINARY, default the tree's) pinned, in $WORK with its
# mall.toml, and waits until it listens on $MALL_ADDR; sets MALL_PID.
# Arguments: environment assignments for it (for instance LD_PRELOAD=...).
start_mall() {
  local port="${MALL_ADDR##*:}" binary="${MALL_BINARY:-$BUILD_DIR/mall/mall}"
  if [ "${BENCH_MALL_STDERR:-0}" = 1 ]; then
    (cd "$WORK" && exec env "$@" taskset -c "$MALL_CPUS" "$binary" >"$WORK/mall.out" 2>"$WORK/mall.err") &
  else
    (cd "$WORK" && exec env "$@" taskset -c "$MALL_CPUS" "$binary" >"$WORK/mall.out" 2>&1) &
  fi
  MALL_PID=$!
  for _ in $(seq 1 500); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.02
  done
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { cat "$WORK/mall.out" >&2; exit 1; }
}

# Stops the `mall` that start_mall started.
stop_mall() {
  kill "$MALL_PID" 2>/dev/null || true
  wait "$MALL_PID" 2>/dev/null || true
  MALL_PID=
}

# The builds to measure side by side: LABELS "after" (MALL_AFTER_BINARY, by
# default the tree's release `mall`), with MALL_BEFORE_BINARY "before", and
# those of MALL_OTHER_BINARIES ("label=path ...", for instance
# "24b3bec=/work/ref/24b3bec/build/release/mall/mall"); BINARIES their `mall`s.
load_builds() {
  LABELS=(after)
  BINARIES=("${MALL_AFTER_BINARY:-$BUILD_DIR/mall/mall}")
  if [ -n "${MALL_BEFORE_BINARY:-}" ]; then
    LABELS+=(before)
    BINARIES+=("$MALL_BEFORE_BINARY")
  fi
  local other
  for other in ${MALL_OTHER_BINARIES:-}; do
    [ "${other#*=}" != "$other" ] || { echo "MALL_OTHER_BINARIES: '$other' is not label=path" >&2; exit 1; }
    LABELS+=("${other%%=*}")
    BINARIES+=("${other#*=}")
  done
}

# load_builds and load_setup (arguments: its targets), then no `mall` running
# and the machine and the binaries printed: for scripts that start each
# binary in turn (start_mall with MALL_BINARY).
load_side_by_side() {
  load_builds
  load_setup "$@"
  stop_mall
  machine_line
  local i
  for i in "${!LABELS[@]}"; do echo "${LABELS[$i]}: ${BINARIES[$i]}"; done
}

# User plus system CPU time of process $1 so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Context switches of process $1 so far, summed over its threads (those that
# ended are not counted): "<voluntary> <involuntary>". A voluntary one is a
# thread that went to sleep: a wait.
ctx_switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches/ { v += $2 } /^nonvoluntary_ctxt_switches/ { n += $2 }
         END { print v + 0, n + 0 }'
}

# The answers of mall so far, resp_total summed by status: "<status> <count>"
# lines, sorted.
answers_by_status() {
  curl -s --max-time 60 "http://$MALL_ADDR/internal/metric" |
    awk '/^resp_total\{/ { if (match($0, /status="[^"]*"/)) { s = substr($0, RSTART + 8, RLENGTH - 9); n[s] += $NF } }
      END { for (s in n) printf "%s %d\n", s, n[s] }' | sort
}

# The answers of mall so far, all statuses.
answered() { answers_by_status | awk '{ n += $2 } END { print n + 0 }'; }

# Sets METHOD and BODY to the method and JSON body of the call named $1 in
# $CALLS_FILE; exits when it has none of that name.
load_call() {
  BODY="$(awk -F'\t' -v n="$1" '$1 == n { print $3 }' "$CALLS_FILE")"
  METHOD="$(awk -F'\t' -v n="$1" '$1 == n { print $2 }' "$CALLS_FILE")"
  [ -n "$METHOD" ] || { echo "no call named '$1' in $CALLS_FILE" >&2; exit 1; }
}

# Runs scripts/servers.sh with the arguments on the benchmark's servers, its
# output kept in $WORK/servers.log and shown when it fails.
servers() {
  MALL_BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/servers.sh" "$@" >>"$WORK/servers.log" 2>&1 ||
    { cat "$WORK/servers.log" >&2; return 1; }
}

# The machine, for the record beside the figures.
machine_line() {
  echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Runs wrk on the load cores against mall: $1 connections, $2 seconds, $3 the
# call name (empty: all calls in turn); further arguments go to wrk.
run_wrk() {
  local connections="$1" seconds="$2" call="$3"
  shift 3
  BENCH_CALL="$call" taskset -c "$LOAD_CPUS" wrk -t4 -c"$connections" -d"${seconds}s" \
    -s "$ROOT/bench/calls.lua" "$@" "http://$MALL_ADDR"
}
