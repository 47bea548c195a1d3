#!/usr/bin/env bash
# Installs what is missing, builds, starts private MariaDB and Redis servers,
# writes $BUILD_DIR/run/mall.toml pointing at them and runs `mall` in the
# foreground (Ctrl-C stops it and then the servers). MALL_BINARY runs another
# `mall` binary in place of the tree's (for instance an older build).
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
  (umask 077 && printf 'TOKEN_KEY=%s\nVERIFY_SALT=%s\n' "$(random_secret)" "$(random_secret)" >"$SECRETS")
fi
chmod 600 "$SECRETS"
source "$SECRETS"
write_server_toml "$RUN_DIR/mall.toml" "addr=${MALL_ADDR:-127.0.0.1:8080}" \
  "token_key=$TOKEN_KEY" "verify_salt=$VERIFY_SALT"
cd "$RUN_DIR"
ADDR="${MALL_ADDR:-127.0.0.1:8080}"
cat <<HELP
mall: demo shop (schema/demo.sql, README "The demo shop"), caller 10001. Mint its app token and call the service:
  TOKEN=\$("$BUILD_DIR/mall/mall_token" -config "$RUN_DIR/mall.toml" encode 10001 demo-app-salt app)
  curl -s -X POST "http://$ADDR/go/Mall/GetData" -H 'Content-Type: application/json' -H "User-Token: \$TOKEN" -d '{}'
  curl -s -X POST "http://$ADDR/go/Mall/GetBuying" -H 'Content-Type: application/json' -H "User-Token: \$TOKEN" -d '{"cid": 1080, "shopTab": "bundle"}'
HELP
echo "mall: serving on $ADDR, log below; Ctrl-C stops it"
"${MALL_BINARY:-$BUILD_DIR/mall/mall}" || status=$?
exit "${status:-0}"
