#!/usr/bin/env bash
# Installs what is missing, builds, starts private MariaDB and Redis servers,
# writes a mall.toml pointing at them and runs `mall` in the foreground
# (Ctrl-C stops it and then the servers that this run started).
#
# A run keeps everything in its folder, MALL_RUN_DIR (default $BUILD_DIR/run):
# mall.toml, the token secrets (made once), and its servers in servers/
# (scripts/servers.sh; logs servers/mariadb.log and servers/redis.log). One
# run at a time per folder: a second one refuses and names the first.
#
#   MALL_ADDR       listen address (default 127.0.0.1:8080)
#   MALL_KEEP_DATA  1: keep the folder's databases as they are; else the demo
#                   shop (schema/demo.sql, schema/demo.redis) is loaded afresh
#   MALL_NO_BUILD   1: install and build nothing, run the binaries of the build tree
#   MALL_BINARY     another `mall` binary to run in place of the tree's (for
#                   instance an older build)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

RUN_DIR="$(realpath -m "${MALL_RUN_DIR:-$BUILD_DIR/run}")"
SERVERS_DIR="$RUN_DIR/servers"
ADDR="${MALL_ADDR:-127.0.0.1:8080}"
servers() { MALL_SERVERS_DIR="$SERVERS_DIR" MALL_SERVERS_OWNER=$$ "$ROOT/scripts/servers.sh" "$@"; }

# Claims the folder (the mark run.pid), or stops when a live run holds it.
mkdir -p "$RUN_DIR"
exec 9>"$RUN_DIR/lock"
flock 9
if mark_alive "$RUN_DIR/run.pid"; then
  cat >&2 <<MSG
run.sh: $RUN_DIR is in use: the run.sh of pid $(mark_pid "$RUN_DIR/run.pid") serves on $(mark_value "$RUN_DIR/run.pid" addr) since $(mark_value "$RUN_DIR/run.pid" since),
with its servers in $SERVERS_DIR. Nothing was started or changed.
A second mall on that shop and its servers, on another port (README "Operating"):
  cd $RUN_DIR && env 'SERVER.ADDR=127.0.0.1:18081' $BUILD_DIR/mall/mall
A second shop with servers and data of its own:
  MALL_RUN_DIR=$RUN_DIR-2 MALL_ADDR=127.0.0.1:18081 bash $ROOT/scripts/run.sh
MSG
  exit 1
fi
mark_write "$RUN_DIR/run.pid" $$ "addr=$ADDR" "since=$(date '+%F %T')"
exec 9>&-

started=0
finish() {
  if ((started)); then servers stop || true; fi
  rm -f "$RUN_DIR/run.pid"
}
trap finish EXIT

if [ "${MALL_NO_BUILD:-0}" != 1 ]; then
  install_packages
  build_tree mall mall_token
fi
MALL="${MALL_BINARY:-$BUILD_DIR/mall/mall}"
for binary in "$MALL" "$BUILD_DIR/mall/mall_token"; do
  [ -x "$binary" ] || { echo "run.sh: no $binary" >&2; exit 1; }
done
MALL_LOAD_DEMO=1 servers start
started=1
source "$SERVERS_DIR/env"

# The token secrets: made once per run folder, readable by the owner only.
SECRETS="$RUN_DIR/secrets"
if [[ ! -s "$SECRETS" ]]; then
  (umask 077 && printf 'TOKEN_KEY=%s\nVERIFY_SALT=%s\n' "$(random_secret)" "$(random_secret)" >"$SECRETS")
fi
chmod 600 "$SECRETS"
source "$SECRETS"
write_server_toml "$RUN_DIR/mall.toml" "addr=$ADDR" "token_key=$TOKEN_KEY" "verify_salt=$VERIFY_SALT"
cd "$RUN_DIR"
shop='demo shop (schema/demo.sql, README "The demo shop")'
if [ "${MALL_KEEP_DATA:-0}" = 1 ]; then shop="shop as kept in $SERVERS_DIR (MALL_KEEP_DATA=1)"; fi
cat <<HELP
mall: $shop. Mint the demo caller 10001's app token and call the service:
  TOKEN=\$("$BUILD_DIR/mall/mall_token" -config "$RUN_DIR/mall.toml" encode 10001 demo-app-salt app)
  curl -s -X POST "http://$ADDR/go/Mall/GetData" -H 'Content-Type: application/json' -H "User-Token: \$TOKEN" -d '{}'
  curl -s -X POST "http://$ADDR/go/Mall/GetBuying" -H 'Content-Type: application/json' -H "User-Token: \$TOKEN" -d '{"cid": 1080, "shopTab": "bundle"}'
Servers: $SERVERS_DIR (logs mariadb.log, redis.log); after a failure of one (this run owns them):
  MALL_SERVERS_FORCE=1 MALL_SERVERS_DIR=$SERVERS_DIR bash $ROOT/scripts/servers.sh restart redis   # or mariadb
HELP
echo "mall: serving on $ADDR, log below; Ctrl-C stops it"
"$MALL" || status=$?
exit "${status:-0}"
