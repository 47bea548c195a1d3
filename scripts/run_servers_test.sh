#!/usr/bin/env bash
# Tests of scripts/run.sh and scripts/servers.sh with the binaries of a built
# tree (MALL_BUILD_DIR, default build/test; nothing is built): no script
# stops or reloads servers that it did not start, and a run gets its servers
# back after a failure. Every run and server lives in a temporary folder.
#
#   bash scripts/run_servers_test.sh two_runs|run_and_servers_start|restart_and_keep_data
#
# two_runs: a second run.sh on the folder of a running one refuses and names
#   it; one with a folder of its own serves beside it; each Ctrl-C stops only
#   its own run's servers.
# run_and_servers_start: servers.sh start and stop elsewhere leave a run alone;
#   on the run's own servers start, stop and restart refuse and change nothing.
# restart_and_keep_data: servers.sh restart brings back a killed Redis (with
#   the demo's cache entries) and MariaDB, from another shell only with
#   MALL_SERVERS_FORCE=1, and one that servers.sh stop stopped alone;
#   MALL_KEEP_DATA=1 keeps an operator's change across runs, a plain run
#   reloads the demo.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/common.sh"  # free_port
BUILD_DIR="$(realpath "${MALL_BUILD_DIR:-$ROOT/build/test}")"
CASE="${1:?usage: $0 CASE}"
unset MALL_KEEP_DATA MALL_LOAD_DEMO MALL_SERVERS_DIR MALL_SERVERS_OWNER MALL_SERVERS_FORCE MALL_BUILD_TYPE
WORK="$(mktemp -d /tmp/mall_scripts_XXXXXX)"
# Ports apart from those of the test suite's servers and of other cases.
SLOT=$((($$ % 200) * 8))
export MALL_MYSQL_PORT_FROM=$((24000 + SLOT)) MALL_REDIS_PORT_FROM=$((26000 + SLOT))
MALL_PORT=$((20000 + SLOT))
declare -A RUN_PIDS=()

fail() {
  echo "FAILED ($CASE): $*" >&2
  for log in "$WORK"/*.log "$WORK"/*/servers/*.log; do
    if [ -f "$log" ]; then echo "--- $log" >&2; tail -n 30 "$log" >&2; fi
  done
  exit 1
}

cleanup() {
  local name dir
  for name in "${!RUN_PIDS[@]}"; do kill -INT -- "-${RUN_PIDS[$name]}" 2>/dev/null || true; done
  for name in "${!RUN_PIDS[@]}"; do wait "${RUN_PIDS[$name]}" 2>/dev/null || true; done
  for dir in "$WORK"/*/servers "$WORK"/*/*/servers; do
    if [ -d "$dir" ]; then MALL_SERVERS_DIR="$dir" MALL_SERVERS_FORCE=1 "$ROOT/scripts/servers.sh" stop || true; fi
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

# free_addr VAR: sets VAR to a free loopback address for `mall`, each time another.
free_addr() {
  MALL_PORT="$(free_port "$MALL_PORT")"
  printf -v "$1" '127.0.0.1:%s' "$MALL_PORT"
  MALL_PORT=$((MALL_PORT + 1))
}

# start_run NAME ADDR [VAR=value...]: run.sh in folder $WORK/NAME (a session
# of its own, as a terminal's Ctrl-C reaches it), output in $WORK/NAME.log.
start_run() {
  local name="$1" addr="$2"
  shift 2
  env MALL_BUILD_DIR="$BUILD_DIR" MALL_NO_BUILD=1 MALL_RUN_DIR="$WORK/$name" MALL_ADDR="$addr" "$@" \
    setsid bash "$ROOT/scripts/run.sh" >"$WORK/$name.log" 2>&1 &
  RUN_PIDS[$name]=$!
}

# wait_serving NAME ADDR: until the run answers on ADDR.
wait_serving() {
  for _ in $(seq 1 900); do
    if curl -s -o /dev/null "http://$2/internal/metric"; then return; fi
    kill -0 "${RUN_PIDS[$1]}" 2>/dev/null || fail "run $1 ended before serving"
    sleep 0.2
  done
  fail "run $1 does not serve on $2"
}

# stop_run NAME: Ctrl-C, and waits until the run has ended.
stop_run() {
  kill -INT -- "-${RUN_PIDS[$1]}"
  wait "${RUN_PIDS[$1]}" || true
  unset "RUN_PIDS[$1]"
}

# call NAME ADDR METHOD BODY: "STATUS BODY" of a call as the demo caller.
call() {
  local token
  token="$("$BUILD_DIR/mall/mall_token" -config "$WORK/$1/mall.toml" encode 10001 demo-app-salt app)"
  curl -s -w ' %{http_code}' -X POST "http://$2/go/Mall/$3" -H 'Content-Type: application/json' \
    -H "User-Token: $token" -d "$4" | sed -E 's/^(.*) ([0-9]+)$/\2 \1/'
}

expect_status() {
  local got
  got="$(call "$1" "$2" GetData '{}')"
  [ "${got%% *}" = "$3" ] || fail "GetData of run $1 answered ${got:0:200}, not $3"
}

# sql FOLDER QUERY: the query's result on the MariaDB of FOLDER's servers.
sql() {
  mariadb --no-defaults --default-character-set=utf8mb4 -uroot -N \
    --socket="$1/servers/mariadb.sock" -e "$2"
}
tag_name() { sql "$1" 'SELECT `name` FROM `zorvan`.`zv_commodity_tag` WHERE `id` = 1'; }
set_tag_name() { sql "$1" "UPDATE \`zorvan\`.\`zv_commodity_tag\` SET \`name\` = '$2' WHERE \`id\` = 1"; }

server_pid() { cat "$1/servers/$2.pid" 2>/dev/null || true; }
# redis_of NAME ARGS...: a command on the Redis of run NAME.
redis_of() { redis-cli -p "$(cat "$WORK/$1/servers/redis.port")" "${@:2}"; }
running() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# The servers of folder $1 ended once its run had ended ($2: what).
expect_servers_gone() {
  local pids="$3"
  for pid in $pids; do running "$pid" && fail "$2: server pid $pid still runs"; done
  return 0
}

two_runs() {
  local a b c
  free_addr a
  start_run one "$a"
  wait_serving one "$a"
  expect_status one "$a" 200
  set_tag_name "$WORK/one" operator-row
  local one_servers
  one_servers="$(server_pid "$WORK/one" mariadb) $(server_pid "$WORK/one" redis)"

  # A second run on the same folder refuses, names the first, changes nothing.
  free_addr b
  start_run one-again "$b" MALL_RUN_DIR="$WORK/one"
  wait "${RUN_PIDS[one-again]}" && fail "a second run.sh on a folder in use did not refuse"
  unset "RUN_PIDS[one-again]"
  local message
  message="$(cat "$WORK/one-again.log")"
  [[ "$message" == *"pid ${RUN_PIDS[one]} serves on $a"* ]] || fail "the refusal does not name the first run: $message"
  [[ "$message" == *"SERVER.ADDR="* && "$message" == *"MALL_RUN_DIR="* ]] ||
    fail "the refusal does not show the second-instance commands: $message"
  [ "$(tag_name "$WORK/one")" = operator-row ] || fail "the refused run reloaded the first run's data"
  expect_status one "$a" 200

  # A run with a folder of its own gets its own servers; its Ctrl-C stops only those.
  free_addr c
  start_run two "$c"
  wait_serving two "$c"
  expect_status two "$c" 200
  [ "$(cat "$WORK/two/servers/mariadb.port")" != "$(cat "$WORK/one/servers/mariadb.port")" ] ||
    fail "two runs share a MariaDB port"
  local two_servers
  two_servers="$(server_pid "$WORK/two" mariadb) $(server_pid "$WORK/two" redis)"
  stop_run two
  expect_servers_gone two "the second run's Ctrl-C" "$two_servers"
  for pid in $one_servers; do running "$pid" || fail "the second run stopped the first run's server $pid"; done
  expect_status one "$a" 200
  [ "$(tag_name "$WORK/one")" = operator-row ] || fail "the second run changed the first run's data"

  stop_run one
  expect_servers_gone one "the first run's Ctrl-C" "$one_servers"
}

run_and_servers_start() {
  local a
  free_addr a
  start_run one "$a"
  wait_serving one "$a"
  set_tag_name "$WORK/one" operator-row

  # servers.sh start and stop of another folder (as a benchmark's) beside the run.
  MALL_BUILD_DIR="$WORK/bench" MALL_LOAD_DEMO=1 "$ROOT/scripts/servers.sh" start >"$WORK/bench-start.log" 2>&1 ||
    fail "servers.sh start beside a run failed"
  [ "$(cat "$WORK/bench/servers/mariadb.port")" != "$(cat "$WORK/one/servers/mariadb.port")" ] ||
    fail "servers.sh start took the run's MariaDB port"
  MALL_BUILD_DIR="$WORK/bench" "$ROOT/scripts/servers.sh" stop >>"$WORK/bench-start.log" 2>&1 ||
    fail "servers.sh stop of its own servers failed"
  expect_status one "$a" 200
  [ "$(tag_name "$WORK/one")" = operator-row ] || fail "servers.sh start elsewhere changed the run's data"

  # On the run's own servers, start, stop and restart refuse and change
  # nothing: the same server processes, the data and the cache as they were.
  local verb servers
  servers="$(server_pid "$WORK/one" mariadb) $(server_pid "$WORK/one" redis)"
  redis_of one SET operator-key kept >/dev/null
  for verb in start stop restart; do
    if MALL_SERVERS_DIR="$WORK/one/servers" MALL_LOAD_DEMO=1 "$ROOT/scripts/servers.sh" "$verb" \
      >"$WORK/own-$verb.log" 2>&1; then
      fail "servers.sh $verb on a running run's servers did not refuse"
    fi
    grep -q "refused: .* in use, started by pid ${RUN_PIDS[one]} " "$WORK/own-$verb.log" ||
      fail "servers.sh $verb does not name the run: $(cat "$WORK/own-$verb.log")"
    expect_status one "$a" 200
    [ "$(tag_name "$WORK/one")" = operator-row ] || fail "a refused servers.sh $verb changed the run's data"
    [ "$(server_pid "$WORK/one" mariadb) $(server_pid "$WORK/one" redis)" = "$servers" ] ||
      fail "a refused servers.sh $verb changed the run's servers"
    [ "$(redis_of one GET operator-key)" = kept ] || fail "a refused servers.sh $verb emptied the run's cache"
  done
  stop_run one
}

restart_and_keep_data() {
  local a badge
  free_addr a
  start_run one "$a"
  wait_serving one "$a"
  badge='"newCommodityIcon"'
  [[ "$(call one "$a" GetData '{}')" == "200 "*"$badge"* ]] || fail "the demo's bubble badge is missing"

  # Redis killed: calls fail. The servers are the run's: a restart from
  # another process refuses, with the way to force it; forced, Redis comes
  # back and calls are served again, the demo's entries back.
  local port
  port="$(cat "$WORK/one/servers/redis.port")"
  kill -9 "$(server_pid "$WORK/one" redis)"
  expect_status one "$a" 500
  if MALL_SERVERS_DIR="$WORK/one/servers" "$ROOT/scripts/servers.sh" restart redis >"$WORK/refused.log" 2>&1; then
    fail "servers.sh restart of a running run's servers did not refuse"
  fi
  grep -q "restart refused: .* started by pid ${RUN_PIDS[one]} " "$WORK/refused.log" &&
    grep -q "MALL_SERVERS_FORCE=1" "$WORK/refused.log" ||
    fail "the refused restart does not name the run and the override: $(cat "$WORK/refused.log")"
  expect_status one "$a" 500
  MALL_SERVERS_FORCE=1 MALL_SERVERS_DIR="$WORK/one/servers" "$ROOT/scripts/servers.sh" restart redis \
    >"$WORK/restart.log" 2>&1 || fail "servers.sh restart redis failed"
  [ "$(cat "$WORK/one/servers/redis.port")" = "$port" ] || fail "Redis came back on another port"
  [[ "$(call one "$a" GetData '{}')" == "200 "*"$badge"* ]] || fail "no badge after the Redis restart"

  # MariaDB killed and restarted.
  kill -9 "$(server_pid "$WORK/one" mariadb)"
  expect_status one "$a" 500
  MALL_SERVERS_FORCE=1 MALL_SERVERS_DIR="$WORK/one/servers" "$ROOT/scripts/servers.sh" restart mariadb \
    >>"$WORK/restart.log" 2>&1 || fail "servers.sh restart mariadb failed"
  expect_status one "$a" 200

  # One server stopped (the other goes on), then restarted.
  MALL_SERVERS_FORCE=1 MALL_SERVERS_DIR="$WORK/one/servers" "$ROOT/scripts/servers.sh" stop redis \
    >>"$WORK/restart.log" 2>&1 || fail "servers.sh stop redis failed"
  expect_status one "$a" 500
  MALL_SERVERS_DIR="$WORK/one/servers" "$ROOT/scripts/servers.sh" status >"$WORK/status.log" 2>&1
  grep -q "^redis: not running" "$WORK/status.log" && grep -q "^mariadb: running" "$WORK/status.log" ||
    fail "stop redis stopped other than Redis: $(cat "$WORK/status.log")"
  MALL_SERVERS_FORCE=1 MALL_SERVERS_DIR="$WORK/one/servers" "$ROOT/scripts/servers.sh" restart redis \
    >>"$WORK/restart.log" 2>&1 || fail "servers.sh restart redis after its stop failed"
  expect_status one "$a" 200

  # An operator's change survives a run with MALL_KEEP_DATA=1; a plain run reloads the demo.
  set_tag_name "$WORK/one" operator-row
  stop_run one
  free_addr a
  start_run one "$a" MALL_KEEP_DATA=1
  wait_serving one "$a"
  [ "$(tag_name "$WORK/one")" = operator-row ] || fail "MALL_KEEP_DATA=1 did not keep the data"
  [[ "$(call one "$a" GetData '{}')" == "200 "*"$badge"* ]] || fail "no badge in a run that kept its data"
  stop_run one
  free_addr a
  start_run one "$a"
  wait_serving one "$a"
  [ "$(tag_name "$WORK/one")" = hot ] || fail "a plain run did not reload the demo"
  stop_run one
}

case "$CASE" in
  two_runs | run_and_servers_start | restart_and_keep_data) "$CASE";;
  *) echo "unknown case $CASE" >&2; exit 2;;
esac
echo "$CASE: passed"
