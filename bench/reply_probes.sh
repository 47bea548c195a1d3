#!/usr/bin/env bash
# The reply rule probed live: readers beside clients that never read, on the
# HTTP server alone (bench/reply_probe_server: replies of the size a request
# names) with a PROBE_BUDGET (1048576) byte memory budget and PROBE_THREADS
# (8) request threads, the server pinned to cores 0,1 and the clients to
# 4-7. The probes (bench/reply_probes.py tells them): steady-deaf, kinds,
# stream-deaf; PROBE_ROUNDS (3) rounds, each running every build once per
# probe, the builds in turn and each round starting with the next one.
#
# Per run: what the readers got (whole, refused: a 503 before any byte, cut,
# other, none) by kind, their longest wait for a reply's end, and for
# stream-deaf how long each streamed reply held its thread (the server's
# standard error). The builds:
#
#   after   the tree's reply_probe_server
#   others  PROBE_OTHER_TREES ("label=tree ..."): the same source compiled
#           against the HTTP server of each tree's release build (its
#           headers and its build/release libraries; the tree is only read)
#
#   bash bench/reply_probes.sh
#   PROBE_OTHER_TREES="main=/path/to/main" PROBE_ROUNDS=2 bash bench/reply_probes.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

ROUNDS="${PROBE_ROUNDS:-3}"
BUDGET="${PROBE_BUDGET:-1048576}"
THREADS="${PROBE_THREADS:-8}"
PROBES="${PROBE_PROBES:-steady-deaf kinds stream-deaf}"
SERVER_CPUS="${BENCH_MALL_CPUS:-0,1}"
CLIENT_CPUS="${BENCH_LOAD_CPUS:-4-7}"

build_tree reply_probe_server >/dev/null
WORK="$(mktemp -d /tmp/reply_probes_XXXXXX)"
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

LABELS=(after)
BINARIES=("$BUILD_DIR/bench/reply_probe_server")
# The compile and link commands of the tree's own server, with the tree's
# paths replaced by another's.
compile_line="$(cd "$BUILD_DIR" && ninja -t commands reply_probe_server | grep -- '-c .*reply_probe_server.cpp')"
link_line="$(cd "$BUILD_DIR" && ninja -t commands reply_probe_server | tail -1)"
for other in ${PROBE_OTHER_TREES:-}; do
  label="${other%%=*}" tree="${other#*=}"
  [ -f "$tree/build/release/platform/libmall_platform.a" ] ||
    { echo "no release build in $tree" >&2; exit 1; }
  out="$WORK/$label"
  mkdir -p "$out"
  # The server's source is this tree's; the headers and libraries the other's.
  cmd="${compile_line//"$BUILD_DIR"/"$tree/build/release"}"
  cmd="${cmd//" -I$ROOT "/" -I$tree "}"
  cmd="$(sed -E "s# -o [^ ]+# -o $out/server.o#; s# -M[FT] [^ ]+##g; s# -MD##" <<<"$cmd")"
  (cd "$BUILD_DIR" && eval "$cmd")
  cmd="$(sed -E "s# [^ ]*reply_probe_server\.cpp\.o# $out/server.o#; s# -o [^ ]+# -o $out/reply_probe_server#;
    s# ([a-z_]+/lib[a-z_]+\.a)# $tree/build/release/\1#g" <<<"$link_line")"
  (cd "$BUILD_DIR" && eval "$cmd")
  LABELS+=("$label")
  BINARIES+=("$out/reply_probe_server")
done

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for i in "${!LABELS[@]}"; do echo "${LABELS[$i]}: ${BINARIES[$i]}"; done
echo "budget $BUDGET bytes, $THREADS threads; server on cores $SERVER_CPUS, clients on $CLIENT_CPUS"

for round in $(seq 1 "$ROUNDS"); do
  for probe in $PROBES; do
    for k in "${!LABELS[@]}"; do
      i=$(((k + round - 1) % ${#LABELS[@]}))
      taskset -c "$SERVER_CPUS" "${BINARIES[$i]}" 127.0.0.1:0 "$BUDGET" "$THREADS" \
        >"$WORK/server.out" 2>"$WORK/server.err" &
      SERVER_PID=$!
      for _ in $(seq 1 500); do grep -q '^listening' "$WORK/server.out" && break; sleep 0.02; done
      addr="$(sed -n 's/^listening //p' "$WORK/server.out")"
      [ -n "$addr" ] || { cat "$WORK/server.err" >&2; exit 1; }
      got="$(taskset -c "$CLIENT_CPUS" python3 "$ROOT/bench/reply_probes.py" "$addr" "$probe" | sed -n 1p)"
      kill "$SERVER_PID" && wait "$SERVER_PID" || true
      SERVER_PID=
      held="$(awk '/^stream / { sub(/:$/, "", $2); printf "%s%s %s", sep, $2, $5; sep = ", " }' "$WORK/server.err")"
      echo "round $round | ${LABELS[$i]} | $got${held:+ | streams (held s): $held}"
    done
  done
done
