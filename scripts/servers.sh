#!/usr/bin/env bash
# Private MariaDB and Redis servers of one folder, for local runs and tests.
#
#   scripts/servers.sh start     starts them, loads schema/ into fresh databases, writes the env file
#   scripts/servers.sh stop [mariadb|redis]      stops both, or one (its data kept; restart starts it)
#   scripts/servers.sh restart [mariadb|redis]   starts one or both again on their ports, data kept
#   scripts/servers.sh status    what runs, for whom, and where the logs are
#
# The folder is MALL_SERVERS_DIR, default $BUILD_DIR/servers (scripts/run.sh
# uses its own, build/release/run/servers). It holds the data, sockets, logs
# (mariadb.log, redis.log) and the file env, which exports MALL_TEST_* for
# the tests. Both servers listen on loopback on free ports (the first free
# one from MALL_MYSQL_PORT_FROM and MALL_REDIS_PORT_FROM when set), never in
# the kernel's range of source ports (common.sh, free_port).
#
# Servers belong to the process that started them (MALL_SERVERS_OWNER, a
# process id; default the caller), marked in the folder's file "owner": while
# it runs, start, stop and restart from anyone else refuse and change nothing
# (MALL_SERVERS_FORCE=1 stops or restarts them anyway). Servers whose owner has
# ended are taken over by the next start.
#
# start: MALL_LOAD_DEMO=1 adds the demo shop (schema/demo.sql, and
# schema/demo.redis into the cache); MALL_KEEP_DATA=1 keeps databases that
# exist as they are (schema and demo go only into a new folder). A fresh
# Redis (start, restart) gets the commands of the files listed in the folder's
# file redis.load, one path a line: schema/demo.redis while the demo is loaded.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SRV="$(realpath -m "${MALL_SERVERS_DIR:-$BUILD_DIR/servers}")"
DB_USER=mall
DB_PASSWORD="${MALL_DB_PASSWORD:-mall-local}"
CALLER="${MALL_SERVERS_OWNER:-$PPID}"

die() {
  echo "servers.sh: $*" >&2
  exit 1
}

alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }
any_alive() { alive "$SRV/mariadb.pid" || alive "$SRV/redis.pid"; }

# The command-line client as root over the socket. It sends utf8mb4 whatever
# the locale: without a locale it would send latin1 and store every
# non-ASCII text of the schema files double-encoded.
sql() { mariadb --no-defaults --default-character-set=utf8mb4 -uroot --socket="$SRV/mariadb.sock" "$@"; }
redis() { redis-cli -p "$(cat "$SRV/redis.port")" "$@"; }

# Who holds the servers, for messages.
owner_text() {
  echo "pid $(mark_pid "$SRV/owner") ($(mark_value "$SRV/owner" command))"
}

# Stops unless the caller may change the servers: they run for a live owner
# other than the caller. $1: what the caller wanted.
check_owner() {
  if any_alive && mark_alive "$SRV/owner" && [ "$(mark_pid "$SRV/owner")" != "$CALLER" ]; then
    local how="Use them as they are (source $SRV/env), give other servers
  (MALL_SERVERS_DIR=another/folder), or stop their owner first."
    case "$1" in
      stop) how="Stop their owner (a run.sh: Ctrl-C), or stop them anyway: MALL_SERVERS_FORCE=1." ;;
      restart) how="Restart them anyway with MALL_SERVERS_FORCE=1 (the way back for a server of a run
  that failed; a running Redis comes back with only the keys of redis.load)." ;;
    esac
    die "$1 refused: the servers of $SRV are in use, started by $(owner_text).
  Nothing was changed. $how"
  fi
}

# Starts MariaDB on port $1 (default: a free one; should another process take
# that one first, the next free one) and waits until it answers.
start_mariadb() {
  if alive "$SRV/mariadb.pid"; then return; fi
  # Temporary files in the folder: servers that share /tmp, the bootstrap of
  # mariadb-install-db among them, can take the same temporary file names.
  mkdir -p "$SRV/tmp"
  if [ ! -d "$SRV/mariadb/mysql" ]; then
    rm -rf "$SRV/mariadb"
    mariadb-install-db --no-defaults --datadir="$SRV/mariadb" --tmpdir="$SRV/tmp" --user=root \
      --auth-root-authentication-method=normal >"$SRV/mariadb-install.log" 2>&1 ||
      die "mariadb-install-db failed; see $SRV/mariadb-install.log"
  fi
  local port="${1:-}" from="${MALL_MYSQL_PORT_FROM:-23306}" pid
  for _ in 1 2 3; do
    if [ -z "${1:-}" ]; then port="$(free_port "$from")"; fi
    echo "$port" >"$SRV/mariadb.port"
    # A session of its own: a Ctrl-C of the caller's terminal does not reach it.
    setsid mariadbd --no-defaults --datadir="$SRV/mariadb" --tmpdir="$SRV/tmp" \
      --socket="$SRV/mariadb.sock" --port="$port" --bind-address=127.0.0.1 --user=root --skip-log-bin \
      --pid-file="$SRV/mariadb.pid" --character-set-server=utf8mb4 \
      --collation-server=utf8mb4_general_ci --max-connections=1000 \
      --innodb-buffer-pool-size=128M --innodb-flush-log-at-trx-commit=0 \
      >>"$SRV/mariadb.log" 2>&1 9>&- &
    pid=$!
    for _ in $(seq 1 300); do
      if sql -e 'select 1' >/dev/null 2>&1; then return; fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    if kill -0 "$pid" 2>/dev/null || [ -n "${1:-}" ]; then break; fi
    from=$((port + 1))
  done
  die "MariaDB did not start on port $port; see $SRV/mariadb.log"
}

load_schema() {
  sql <<SQL
CREATE USER IF NOT EXISTS '$DB_USER'@'%' IDENTIFIED BY '$DB_PASSWORD';
CREATE USER IF NOT EXISTS '$DB_USER'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$DB_USER'@'%';
GRANT ALL PRIVILEGES ON *.* TO '$DB_USER'@'localhost';
FLUSH PRIVILEGES;
SQL
  if [ "${MALL_KEEP_DATA:-0}" = 1 ] && [ -n "$(sql -N -e "SHOW DATABASES LIKE 'zorvan'")" ]; then
    echo "servers.sh: databases kept as they are"
    return
  fi
  local db
  for db in zorvan quava config; do
    sql -e "DROP DATABASE IF EXISTS \`$db\`; CREATE DATABASE \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;"
    if [ -f "$ROOT/schema/$db.sql" ]; then sql "$db" <"$ROOT/schema/$db.sql"; fi
  done
  : >"$SRV/redis.load"
  if [ -f "$ROOT/schema/demo.sql" ] && [ "${MALL_LOAD_DEMO:-0}" = 1 ]; then
    sql <"$ROOT/schema/demo.sql"
    echo "$ROOT/schema/demo.redis" >"$SRV/redis.load"
  fi
  # Fresh databases, fresh cache.
  if alive "$SRV/redis.pid"; then redis flushall >/dev/null; load_cache; fi
}

# Starts Redis on port $1 (default: a free one, as for MariaDB), waits until
# it answers and loads the commands of redis.load.
start_redis() {
  if alive "$SRV/redis.pid"; then return; fi
  mkdir -p "$SRV/redis"
  local port="${1:-}" from="${MALL_REDIS_PORT_FROM:-26379}"
  for _ in 1 2 3; do
    if [ -z "${1:-}" ]; then port="$(free_port "$from")"; fi
    echo "$port" >"$SRV/redis.port"
    rm -f "$SRV/redis.pid"
    redis-server --bind 127.0.0.1 --port "$port" --dir "$SRV/redis" --pidfile "$SRV/redis.pid" \
      --daemonize yes --save '' --appendonly no --logfile "$SRV/redis.log" 9>&- || true
    for _ in $(seq 1 300); do
      if redis ping >/dev/null 2>&1; then load_cache; return; fi
      sleep 0.1
    done
    if [ -n "${1:-}" ] || alive "$SRV/redis.pid"; then break; fi
    from=$((port + 1))
  done
  die "Redis did not start on port $port; see $SRV/redis.log"
}

# Replays the command files listed in redis.load (one command a line).
load_cache() {
  local file
  [ -f "$SRV/redis.load" ] || return 0
  while IFS= read -r file; do
    if [ -n "$file" ]; then redis <"$file" >/dev/null || die "loading $file into Redis failed"; fi
  done <"$SRV/redis.load"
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

# Stops server $1 (mariadb or redis) and waits until it has gone.
stop_one() {
  local pid
  if alive "$SRV/$1.pid"; then
    pid="$(cat "$SRV/$1.pid")"
    kill "$pid" || true
    for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -f "$SRV/$1.pid"
}

# Starts server $1 again on its former port, its data kept.
restart_one() {
  local port
  port="$(cat "$SRV/$1.port" 2>/dev/null)" || die "no $1 of $SRV to restart (start them first)"
  stop_one "$1"
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    die "port $port of $1 is taken by another process"
  fi
  "start_$1" "$port"
  echo "servers.sh: $1 of $SRV restarted on port $port (log $SRV/$1.log)"
}

status() {
  local s
  for s in mariadb redis; do
    if alive "$SRV/$s.pid"; then
      echo "$s: running, pid $(cat "$SRV/$s.pid"), port $(cat "$SRV/$s.port"), log $SRV/$s.log"
    else
      echo "$s: not running (log $SRV/$s.log)"
    fi
  done
  if mark_alive "$SRV/owner"; then echo "owner: $(owner_text)"; else echo "owner: none running"; fi
  echo "loaded into a fresh Redis: $(tr '\n' ' ' <"$SRV/redis.load" 2>/dev/null)"
}

mkdir -p "$SRV"
# One command at a time per folder (fd 9, closed for the servers).
exec 9>"$SRV/lock"
flock 9
case "${1:-}" in
  start)
    check_owner start
    mark_write "$SRV/owner" "$CALLER"
    start_mariadb; load_schema; start_redis; write_env
    echo "servers up: $SRV/env"
    sed 's/^export /  /' "$SRV/env";;
  stop)
    [ "${MALL_SERVERS_FORCE:-0}" = 1 ] || check_owner stop
    case "${2:-both}" in
      mariadb | redis) stop_one "$2";;
      both) stop_one redis; stop_one mariadb; rm -f "$SRV/owner";;
      *) die "usage: $0 stop [mariadb|redis]";;
    esac;;
  restart)
    [ "${MALL_SERVERS_FORCE:-0}" = 1 ] || check_owner restart
    case "${2:-both}" in
      mariadb | redis) restart_one "$2";;
      both) restart_one mariadb; restart_one redis;;
      *) die "usage: $0 restart [mariadb|redis]";;
    esac
    write_env;;
  status) status;;
  *) echo "usage: $0 start|stop [mariadb|redis]|restart [mariadb|redis]|status" >&2; exit 2;;
esac
