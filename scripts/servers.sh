#!/usr/bin/env bash
# Private MariaDB and Redis servers for local runs and tests.
#
#   scripts/servers.sh start   starts them (if not running), loads schema/, writes $BUILD_DIR/servers/env
#   scripts/servers.sh stop    stops them
#
# Data, sockets and logs live in $BUILD_DIR/servers; both listen on loopback
# on free ports (the first free one from MALL_MYSQL_PORT_FROM and
# MALL_REDIS_PORT_FROM when set). The env file exports MALL_TEST_* variables for the tests.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SRV="$BUILD_DIR/servers"
DB_USER=mall
DB_PASSWORD="${MALL_DB_PASSWORD:-mall-local}"

# The first port from $1 that nothing listens on. Callers start below the
# kernel's ephemeral range (32768 and up), whose ports outgoing connections
# take and a listener then cannot bind.
free_port() {
  local p
  for p in $(seq "$1" $(($1 + 500))); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  echo "no free port from $1" >&2; exit 1
}

alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

# The command-line client as root over the socket. It sends utf8mb4 whatever
# the locale: without a locale it would send latin1 and store every
# non-ASCII text of the schema files double-encoded.
sql() { mariadb --no-defaults --default-character-set=utf8mb4 -uroot --socket="$SRV/mariadb.sock" "$@"; }

start_mariadb() {
  mkdir -p "$SRV"
  if alive "$SRV/mariadb.pid"; then return; fi
  if [ ! -d "$SRV/mariadb/mysql" ]; then
    rm -rf "$SRV/mariadb"
    mariadb-install-db --no-defaults --datadir="$SRV/mariadb" --user=root \
      --auth-root-authentication-method=normal >"$SRV/mariadb-install.log" 2>&1
  fi
  local port
  port="$(free_port "${MALL_MYSQL_PORT_FROM:-23306}")"
  echo "$port" >"$SRV/mariadb.port"
  mariadbd --no-defaults --datadir="$SRV/mariadb" --socket="$SRV/mariadb.sock" --port="$port" \
    --bind-address=127.0.0.1 --user=root --skip-log-bin --pid-file="$SRV/mariadb.pid" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --max-connections=1000 --innodb-buffer-pool-size=128M --innodb-flush-log-at-trx-commit=0 \
    >"$SRV/mariadb.log" 2>&1 &
  for _ in $(seq 1 100); do
    if sql -e 'select 1' >/dev/null 2>&1; then break; fi
    sleep 0.2
  done
  sql -e 'select 1' >/dev/null
}

load_schema() {
  sql <<SQL
CREATE USER IF NOT EXISTS '$DB_USER'@'%' IDENTIFIED BY '$DB_PASSWORD';
CREATE USER IF NOT EXISTS '$DB_USER'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$DB_USER'@'%';
GRANT ALL PRIVILEGES ON *.* TO '$DB_USER'@'localhost';
FLUSH PRIVILEGES;
SQL
  local db
  for db in zorvan quava config; do
    sql -e "DROP DATABASE IF EXISTS \`$db\`; CREATE DATABASE \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;"
    if [ -f "$ROOT/schema/$db.sql" ]; then sql "$db" <"$ROOT/schema/$db.sql"; fi
  done
  if [ -f "$ROOT/schema/demo.sql" ] && [ "${MALL_LOAD_DEMO:-0}" = 1 ]; then sql <"$ROOT/schema/demo.sql"; fi
}

start_redis() {
  mkdir -p "$SRV/redis"
  if alive "$SRV/redis.pid"; then return; fi
  local port
  port="$(free_port "${MALL_REDIS_PORT_FROM:-26379}")"
  echo "$port" >"$SRV/redis.port"
  redis-server --bind 127.0.0.1 --port "$port" --dir "$SRV/redis" --pidfile "$SRV/redis.pid" \
    --daemonize yes --save '' --appendonly no --logfile "$SRV/redis.log"
  for _ in $(seq 1 50); do
    if redis-cli -p "$port" ping >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
}

# The demo shop's cache entries (schema/demo.redis, one command a line).
load_demo_cache() {
  if [ -f "$ROOT/schema/demo.redis" ] && [ "${MALL_LOAD_DEMO:-0}" = 1 ]; then
    redis-cli -p "$(cat "$SRV/redis.port")" <"$ROOT/schema/demo.redis" >/dev/null
  fi
}

write_env() {
  cat >"$SRV/env" <<ENV
export MALL_TEST_MYSQL_HOST=127.0.0.1
export MALL_TEST_MYSQL_PORT=$(cat "$SRV/mariadb.port")
export MALL_TEST_MYSQL_SOCKET=$SRV/mariadb.sock
export MALL_TEST_MYSQL_USER=$DB_USER
export MALL_TEST_MYSQL_PASSWORD=$DB_PASSWORD
export MALL_TEST_REDIS_ADDR=127.0.0.1:$(cat "$SRV/redis.port")
ENV
}

stop_all() {
  if alive "$SRV/redis.pid"; then kill "$(cat "$SRV/redis.pid")" || true; fi
  if alive "$SRV/mariadb.pid"; then
    local pid
    pid="$(cat "$SRV/mariadb.pid")"
    kill "$pid" || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -f "$SRV/redis.pid" "$SRV/mariadb.pid"
}

case "${1:-}" in
  start)
    start_mariadb; load_schema; start_redis; load_demo_cache; write_env
    echo "servers up: $SRV/env"
    sed 's/^export /  /' "$SRV/env";;
  stop) stop_all;;
  *) echo "usage: $0 start|stop" >&2; exit 2;;
esac
