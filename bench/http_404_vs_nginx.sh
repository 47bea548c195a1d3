#!/usr/bin/env bash
# Throughput of the 404 route of `mall` beside nginx answering the same 404,
# measured in one run: both servers pinned to the same two cores (nginx with
# two workers), wrk pinned to other cores, 64 connections, the same duration,
# runs alternating. Prints requests/s of both and their ratio, then the
# resident memory and threads of `mall` holding 1,000 idle keep-alive
# connections, and then under hostile clients: BENCH_SLOW (1000) that send a
# request head a line at a time and BENCH_BIG (40) that send all but the last
# byte of a BENCH_BIG_BYTES (30 MiB) body; then BENCH_DEAF (300) that send
# BENCH_DEAF_REQUESTS (30,000) requests at once and never read the answers.
#
#   bash bench/http_404_vs_nginx.sh            # builds the release tree first
#   BENCH_SECONDS=20 BENCH_ROUNDS=5 bash bench/http_404_vs_nginx.sh
#   BENCH_ROUNDS=0 MALL_BINARY=... bash bench/http_404_vs_nginx.sh   # memory only
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

SECONDS_PER_RUN="${BENCH_SECONDS:-10}"
ROUNDS="${BENCH_ROUNDS:-3}"
CONNECTIONS=64
SERVER_CPUS="${BENCH_SERVER_CPUS:-0,1}"
WRK_CPUS="${BENCH_WRK_CPUS:-2,3}"

install_packages "${EXTRA_PACKAGES[@]}"
build_tree >/dev/null
MALL="${MALL_BINARY:-$BUILD_DIR/mall/mall}"
HOLDER="$BUILD_DIR/bench/hold_idle_connections"
HOSTILE="$BUILD_DIR/bench/hostile_clients"

WORK="$(mktemp -d /tmp/mall_bench_XXXXXX)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

wait_port() {
  for _ in $(seq 1 500); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.02
  done
  echo "port $1 never opened" >&2
  exit 1
}

# nginx: two workers, the same 404 text and type.
NGINX_PORT="$(spare_port)"
mkdir -p "$WORK/nginx/logs"
cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log error;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000000;
  keepalive_timeout 300s;
  server_tokens off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    default_type "text/plain; charset=utf-8";
    location / {
      add_header X-Content-Type-Options nosniff always;
      return 404 "404 page not found\n";
    }
  }
}
CONF
taskset -c "$SERVER_CPUS" nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
PIDS+=($!)

# mall: the release binary with a configuration from config/mall.toml.in.
MALL_PORT="$(spare_port)"
mkdir -p "$WORK/mall"
# Nothing here reaches MariaDB or Redis: their addresses are never used.
"$ROOT/scripts/write_mall_toml.sh" "$WORK/mall/mall.toml" "addr=127.0.0.1:$MALL_PORT" level=error \
  "mysql=mall:mall@tcp(127.0.0.1:3306)" "token_key=$(random_secret)" "verify_salt=$(random_secret)"
(cd "$WORK/mall" && exec taskset -c "$SERVER_CPUS" "$MALL" >"$WORK/mall/out.log" 2>&1) &
MALL_PID=$!
PIDS+=("$MALL_PID")
wait_port "$NGINX_PORT"
wait_port "$MALL_PORT"

# Both must give the same reply body.
for port in "$NGINX_PORT" "$MALL_PORT"; do
  body="$(curl -s "http://127.0.0.1:$port/bench")"
  [ "$body" = "404 page not found" ] || { echo "unexpected body on $port: $body" >&2; exit 1; }
done

run_wrk() {
  taskset -c "$WRK_CPUS" wrk -t2 -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" "http://127.0.0.1:$1/bench" |
    awk '/^Requests\/sec:/ {print $2}'
}

echo "warm-up"
run_wrk "$NGINX_PORT" >/dev/null
run_wrk "$MALL_PORT" >/dev/null

results=""
for round in $(seq 1 "$ROUNDS"); do
  n="$(run_wrk "$NGINX_PORT")"
  m="$(run_wrk "$MALL_PORT")"
  results+="$n $m"$'\n'
  awk -v r="$round" -v n="$n" -v m="$m" \
    'BEGIN { printf "round %d: nginx %10.0f req/s   mall %10.0f req/s   ratio %.3f\n", r, n, m, m / n }'
done
if [ -n "$results" ]; then
  printf '%s' "$results" | awk '{ n += $1; m += $2; k++ }
    END { printf "mean:    nginx %10.0f req/s   mall %10.0f req/s   ratio %.3f\n", n / k, m / k, m / n }'
fi

# Memory with 1,000 idle keep-alive connections.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$MALL_PID/status"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$MALL_PID/status"; }
echo "mall before: rss $(rss_kb) kB, threads $(threads)"
mkfifo "$WORK/hold"
"$HOLDER" "127.0.0.1:$MALL_PORT" 1000 /idle <"$WORK/hold" >"$WORK/holder.out" &
HOLDER_PID=$!
PIDS+=("$HOLDER_PID")
exec 4>"$WORK/hold"
for _ in $(seq 1 1000); do
  grep -q ready "$WORK/holder.out" 2>/dev/null && break
  sleep 0.05
done
sleep 3  # idle connections are parked after about a second
echo "mall with 1000 idle keep-alive connections: rss $(rss_kb) kB, threads $(threads)"
exec 4>&-

# Waits (up to 5 minutes) until the file $1 says "ready".
wait_ready() {
  for _ in $(seq 1 6000); do
    grep -q ready "$1" 2>/dev/null && return
    sleep 0.05
  done
}

# Memory and threads under hostile clients.
SLOW="${BENCH_SLOW:-1000}"
BIG="${BENCH_BIG:-40}"
BIG_BYTES="${BENCH_BIG_BYTES:-31457280}"
mkfifo "$WORK/hostile"
"$HOSTILE" "127.0.0.1:$MALL_PORT" "$SLOW" "$BIG" "$BIG_BYTES" <"$WORK/hostile" >"$WORK/hostile.out" &
PIDS+=($!)
exec 5>"$WORK/hostile"
wait_ready "$WORK/hostile.out"
sleep 3
cat "$WORK/hostile.out"
echo "mall with $SLOW slow heads and $BIG never-ending $BIG_BYTES-byte bodies: rss $(rss_kb) kB, threads $(threads)"
code="$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$MALL_PORT/bench")"
echo "a normal request meanwhile: HTTP $code"
exec 5>&-

# Threads under clients that send many requests at once and never read the
# answers. Over loopback the server's socket takes about 3 MiB of answers
# (some 18,000 404 answers) before its writes would block; the rest of the
# 30,000 wait. Before a blocked write freed its thread, each such client held
# one (300 clients: 303 threads; now the 64 idle ones and 3 of the process).
DEAF="${BENCH_DEAF:-300}"
DEAF_REQUESTS="${BENCH_DEAF_REQUESTS:-30000}"
mkfifo "$WORK/deaf"
"$HOSTILE" "127.0.0.1:$MALL_PORT" 0 0 0 "$DEAF" "$DEAF_REQUESTS" <"$WORK/deaf" >"$WORK/deaf.out" &
PIDS+=($!)
exec 6>"$WORK/deaf"
wait_ready "$WORK/deaf.out"
# The server has answered what it can once it stops using CPU.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$MALL_PID/stat"; }
prev=-1
for _ in $(seq 1 240); do
  now="$(cpu_ticks)"
  [ "$now" = "$prev" ] && break
  prev="$now"
  sleep 1
done
cat "$WORK/deaf.out"
echo "mall with $DEAF clients that do not read $DEAF_REQUESTS answers each: rss $(rss_kb) kB, threads $(threads)"
code="$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$MALL_PORT/bench")"
echo "a normal request meanwhile: HTTP $code"
exec 6>&-
