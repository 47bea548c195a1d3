#!/usr/bin/env bash
# Replays a fixed set of calls against the demo shop and writes every reply
# (name, HTTP status, body) to one file, so that two trees can be compared:
#
#   bash scripts/demo_replay.sh before.txt   # ... change the code ...
#   bash scripts/demo_replay.sh after.txt && diff before.txt after.txt
#
# It starts the demo shop with scripts/run.sh in a run folder of its own
# (fresh servers and demo data each time, beside any other run; the build type
# as run.sh takes it, MALL_BUILD_TYPE=Test reuses the test build) on a free
# loopback port, calls it as the demo caller 10001, a guest, the
# refused invitee 10003 and without a token, and stops it again. The seconds
# left of a group order (CheckGroupOrder's "timeEnd") count down and are
# written as "<left>".
#
# MALL_BINARY replays another `mall` binary (for instance a build of an older
# commit) on the same demo. MALL_SCALE=N replays on the demo grown to N times
# its catalogue (bench/scale_lib.sh: every catalogue row copied N-1 times with
# fresh ids), with a few more calls on the last copy's commodities:
#
#   MALL_SCALE=100 MALL_BINARY=/path/to/old/mall bash scripts/demo_replay.sh before.txt
#   MALL_SCALE=100 bash scripts/demo_replay.sh after.txt && diff before.txt after.txt
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/common.sh"  # free_port
OUT="$(realpath -m "${1:?usage: $0 OUTPUT_FILE}")"
BUILD_TYPE="${MALL_BUILD_TYPE:-RelWithDebInfo}"
if [ "$BUILD_TYPE" = Test ]; then BUILD_DIR="${MALL_BUILD_DIR:-$ROOT/build/test}"; else BUILD_DIR="${MALL_BUILD_DIR:-$ROOT/build/release}"; fi

ADDR="127.0.0.1:$(free_port 18500)"
LOG="$(mktemp)"
RUN_DIR="$(mktemp -d /tmp/mall_replay_XXXXXX)"
MALL_RUN_DIR="$RUN_DIR" MALL_ADDR="$ADDR" MALL_BUILD_TYPE="$BUILD_TYPE" MALL_BUILD_DIR="$BUILD_DIR" setsid bash "$ROOT/scripts/run.sh" >"$LOG" 2>&1 &
RUN_PID=$!
stop() {
  kill -INT -- "-$RUN_PID" 2>/dev/null || true
  wait "$RUN_PID" 2>/dev/null || true
  rm -rf "$RUN_DIR" "$LOG"
}
trap stop EXIT
for _ in $(seq 1 1800); do
  curl -s -o /dev/null "http://$ADDR/internal/metric" && break
  if ! kill -0 "$RUN_PID" 2>/dev/null; then cat "$LOG" >&2; exit 1; fi
  sleep 0.2
done

SCALE="${MALL_SCALE:-1}"
if ((SCALE > 1)); then
  source "$ROOT/bench/scale_lib.sh"
  scale_grow "$RUN_DIR/servers/mariadb.sock" "$(cat "$RUN_DIR/servers/redis.port")" 1 "$SCALE"
fi

TOKENS="$BUILD_DIR/mall/mall_token -config $RUN_DIR/mall.toml encode"
CALLER=$($TOKENS 10001 demo-app-salt app)
GUEST=$($TOKENS 1000000000 guest app)
INVITEE=$($TOKENS 10003 demo-app-salt-10003 app)

: >"$OUT"
# call NAME TOKEN METHOD BODY [CONTENT_TYPE]
call() {
  local name="$1" token="$2" method="$3" body="$4" type="${5:-application/json}" reply
  local auth=()
  if [ -n "$token" ]; then auth=(-H "User-Token: $token"); fi
  reply=$(curl -s -w '\n%{http_code}' -X POST "http://$ADDR/go/Mall/$method" \
    -H "Content-Type: $type" "${auth[@]}" --data-binary "$body")
  local reply_status="${reply##*$'\n'}"
  reply="${reply%$'\n'*}"
  if [ "$method" = CheckGroupOrder ]; then reply="$(sed -E 's/"timeEnd":"[0-9]+"/"timeEnd":"<left>"/' <<<"$reply")"; fi
  printf '%s\t%s\t%s\n' "$name" "${reply_status}" "$reply" >>"$OUT"
}

call GetData "$CALLER" GetData '{}'
for s in newArrival recommShelf discountShelf groupPurchase limitedPurchase 7; do
  call "GetDataContent/$s" "$CALLER" GetDataContent "{\"section\":\"$s\"}"
done
call GetDataContent/7num "$CALLER" GetDataContent '{"section":7}'
for t in $(seq 0 14); do call "GetList/$t" "$CALLER" GetList "{\"tabType\":$t}"; done
call GetList/0type1 "$CALLER" GetList '{"tabType":0,"type":1}'
call GetList/form "$CALLER" GetList 'tabType=1' application/x-www-form-urlencoded
cids="1000 1001 1002 1003 1010 1020 1030 1040 1050 1060 1070 1071 1080 1081 1082 1083 1090 1100 1101 1110 9999"
for c in $cids; do call "GetBuying/$c" "$CALLER" GetBuying "{\"cid\":$c}"; done
for tab in bundle chip gift header; do
  for c in 1060 1080 1001; do call "GetBuying/$c/$tab" "$CALLER" GetBuying "{\"cid\":$c,\"shopTab\":\"$tab\"}"; done
done
for c in $cids; do call "CheckBundleData/$c" "$CALLER" CheckBundleData "{\"cid\":$c}"; done
call CheckGroupOrder/invitee "$INVITEE" CheckGroupOrder '{"orderId":1}'
call CheckGroupOrder/guest "$GUEST" CheckGroupOrder '{"orderId":1}'
call CheckGroupOrder/first "$CALLER" CheckGroupOrder '{"orderId":1}'
call CheckGroupOrder/again "$CALLER" CheckGroupOrder '{"orderId":1}'
call CheckGroupOrder/2 "$CALLER" CheckGroupOrder '{"orderId":2}'
call Guest/GetData "$GUEST" GetData '{}'
call Guest/GetList "$GUEST" GetList '{"tabType":"header"}'
call Guest/GetBuying "$GUEST" GetBuying '{"cid":1080,"shopTab":"bundle"}'
call NoToken/GetData "" GetData '{}'
if ((SCALE > 1)); then
  last=$(((SCALE - 1) * SCALE_ID_STEP))
  for c in 1001 1003 1010 1050 1060 1070 1071 1080 1082 1083 1110; do
    call "Copy/GetBuying/$c" "$CALLER" GetBuying "{\"cid\":$((c + last))}"
  done
  call Copy/GetBuying/1080/bundle "$CALLER" GetBuying "{\"cid\":$((1080 + last)),\"shopTab\":\"bundle\"}"
  call Copy/GetBuying/1060/chip "$CALLER" GetBuying "{\"cid\":$((1060 + last)),\"shopTab\":\"chip\"}"
  for c in 1001 1080 1081 1082 1083; do
    call "Copy/CheckBundleData/$c" "$CALLER" CheckBundleData "{\"cid\":$((c + last))}"
  done
  call Copy/CheckGroupOrder "$CALLER" CheckGroupOrder "{\"orderId\":$((1 + last))}"
fi
echo "demo_replay: $(wc -l <"$OUT") replies in $OUT"
