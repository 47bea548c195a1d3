#!/usr/bin/env bash
# Installs what is missing, builds, starts private MariaDB and Redis servers,
# writes $BUILD_DIR/run/mall.toml pointing at them and runs `mall` in the
# foreground (Ctrl-C stops it and then the servers).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
build_tree mall mall_token
MALL_LOAD_DEMO=1 MALL_BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/servers.sh" start
trap 'MALL_BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/servers.sh" stop' EXIT
source "$BUILD_DIR/servers/env"

RUN_DIR="$BUILD_DIR/run"
mkdir -p "$RUN_DIR"
# The token secrets: made once per build tree, readable by the owner only.
SECRETS="$RUN_DIR/secrets"
if [[ ! -s "$SECRETS" ]]; then
  secret() { LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 12; }
  (umask 077 && printf 'TOKEN_KEY=%s\nVERIFY_SALT=%s\n' "$(secret)" "$(secret)" >"$SECRETS")
fi
chmod 600 "$SECRETS"
source "$SECRETS"
# Time-outs in every DSN: a MariaDB server that stops answering fails the
# calls that need it instead of holding their threads for ever.
dsn() { echo "$MALL_TEST_MYSQL_USER:$MALL_TEST_MYSQL_PASSWORD@tcp($MALL_TEST_MYSQL_HOST:$MALL_TEST_MYSQL_PORT)/$1?timeout=3s&readTimeout=10s&writeTimeout=10s"; }
rm -f "$RUN_DIR/mall.toml"
(umask 077 && cat >"$RUN_DIR/mall.toml") <<TOML
[logging]
level = "debug"

[env]
env = "local"

[server]
addr = "${MALL_ADDR:-127.0.0.1:8080}"

[redis_cache]
addr = "$MALL_TEST_REDIS_ADDR"
pw = ""
db = 0

[readonly_db_zorvan]
dsn = "$(dsn zorvan)"
[master_db_zorvan]
dsn = "$(dsn zorvan)"
[readonly_db_quava]
dsn = "$(dsn quava)"
[master_db_quava]
dsn = "$(dsn quava)"
[readonly_db_config]
dsn = "$(dsn config)"

[auth]
token_key = "$TOKEN_KEY"
verify_salt = "$VERIFY_SALT"

[nobility]
icon_domain = "https://static.example.com"

[image]
image_domain = "https://img.example.com/"
image_proxy_domain = "https://img-proxy.example.com/"
TOML
cd "$RUN_DIR"
ADDR="${MALL_ADDR:-127.0.0.1:8080}"
cat <<HELP
mall: demo shop (schema/demo.sql, README "The demo shop"), caller 10001. Mint its app token and call the service:
  TOKEN=\$("$BUILD_DIR/mall/mall_token" -config "$RUN_DIR/mall.toml" encode 10001 demo-app-salt app)
  curl -s -X POST "http://$ADDR/go/Mall/GetData" -H 'Content-Type: application/json' -H "User-Token: \$TOKEN" -d '{}'
  curl -s -X POST "http://$ADDR/go/Mall/GetBuying" -H 'Content-Type: application/json' -H "User-Token: \$TOKEN" -d '{"cid": 1080, "shopTab": "bundle"}'
HELP
echo "mall: serving on $ADDR, log below; Ctrl-C stops it"
"$BUILD_DIR/mall/mall" || status=$?
exit "${status:-0}"
