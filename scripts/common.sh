# Shared settings of the set-up scripts. Source it; do not run it.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Build type and tree: the service is built optimised in build/release; the
# test command builds without optimisation (half the compile time) in build/test.
BUILD_TYPE="${MALL_BUILD_TYPE:-${DEFAULT_BUILD_TYPE:-RelWithDebInfo}}"
if [ "$BUILD_TYPE" = Test ]; then default_dir="$ROOT/build/test"; else default_dir="$ROOT/build/release"; fi
BUILD_DIR="${MALL_BUILD_DIR:-$default_dir}"

PACKAGES=(g++ cmake ninja-build pkg-config ccache libboost1.81-dev libboost-json1.81-dev
  libboost-url1.81-dev libboost-context1.81-dev libboost-stacktrace1.81-dev libprotobuf-dev protobuf-compiler
  libmariadb-dev libhiredis-dev libtomlplusplus-dev libfmt-dev libssl-dev libcurl4-openssl-dev
  libre2-dev libgtest-dev libgmock-dev libbenchmark-dev libjemalloc-dev mariadb-server
  mariadb-client redis-server redis-tools procps iproute2 curl)
# Only for fuzzing (clang-16 build) and the HTTP benchmarks.
EXTRA_PACKAGES=(clang-16 libclang-rt-16-dev wrk nginx-light)

# Installs the Debian packages that are missing (needs root the first time).
# Arguments: further packages to install beside the base set.
install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # Keep package scripts from starting the system-wide servers.
    local policy=/usr/sbin/policy-rc.d created_policy=0
    if [ ! -e "$policy" ]; then printf '#!/bin/sh\nexit 101\n' >"$policy"; chmod +x "$policy"; created_policy=1; fi
    apt-get update -q || true
    apt-get install -y -q --no-install-recommends "${missing[@]}"
    if ((created_policy)); then rm -f "$policy"; fi
  fi
}

# Configures and builds the tree into $BUILD_DIR (arguments: targets; none = all).
build_tree() {
  local jobs
  jobs="${MALL_JOBS:-$(nproc)}"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
  local targets=()
  if (($#)); then targets=(--target "$@"); fi
  cmake --build "$BUILD_DIR" -j "$jobs" "${targets[@]}"
}

# The kernel's range of source ports (net.ipv4.ip_local_port_range).
# Outgoing connections take their ports from it, and a client that connects
# to a port there while nothing listens on it may be given that very port and
# connect to itself, holding it: the server then cannot start on it. The
# scripts' servers listen outside it.
read -r EPHEMERAL_LOW EPHEMERAL_HIGH _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null ||
  { EPHEMERAL_LOW=32768; EPHEMERAL_HIGH=60999; }

# free_port FROM: the first of 500 ports from FROM that nothing listens on,
# skipping the range of source ports.
free_port() {
  local p="$1" _n
  for _n in $(seq 500); do
    if ((p >= EPHEMERAL_LOW && p <= EPHEMERAL_HIGH)); then p=$((EPHEMERAL_HIGH + 1)); fi
    ((p <= 65535)) || break
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
    p=$((p + 1))
  done
  echo "no free port from $1 outside the range of source ports" >&2
  return 1
}

# spare_port: a free port at random above the range of source ports (below
# it when the range leaves fewer than 1000 there), away from the servers'
# ports from free_port; for a listener of one run.
spare_port() {
  local from=$((EPHEMERAL_HIGH + 1)) to=65535
  if ((to - from < 1000)); then from=1024 to=$((EPHEMERAL_LOW - 1)); fi
  free_port $((from + (RANDOM * 32768 + RANDOM) % (to - from + 1)))
}

# A random secret of 12 letters and digits.
random_secret() { LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 12 || true; }

# Writes the mall.toml $1 (scripts/write_mall_toml.sh, from config/mall.toml.in)
# for the private servers of a folder's env file (source it first); further
# arguments (name=value) go to the writer.
write_server_toml() {
  local out="$1"
  shift
  "$ROOT/scripts/write_mall_toml.sh" "$out" \
    "mysql=$MALL_TEST_MYSQL_USER:$MALL_TEST_MYSQL_PASSWORD@tcp($MALL_TEST_MYSQL_HOST:$MALL_TEST_MYSQL_PORT)" \
    "redis=$MALL_TEST_REDIS_ADDR" "$@"
}

# Marks of processes, so that a script can tell whether the process that
# wrote a mark is still the one running under its id.
# proc_mark PID: "PID START" (START: the start time in clock ticks since boot);
# fails when no such process runs.
proc_mark() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  set -- "$1" ${stat##*) }
  [ "$2" != Z ] || return 1  # ended, not yet reaped
  echo "$1 ${21}"
}

# mark_alive FILE: whether the process marked on the first line of FILE runs.
mark_alive() {
  local pid start
  [ -f "$1" ] || return 1
  read -r pid start _ <"$1" || return 1
  [ -n "$pid" ] && [ "$(proc_mark "$pid")" = "$pid $start" ]
}

# mark_write FILE PID [LINE...]: marks PID in FILE, with its command line and
# further lines (name=value) after it.
mark_write() {
  local file="$1" pid="$2"
  shift 2
  {
    proc_mark "$pid" || echo "$pid 0"
    local command
    command="$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" || true
    echo "command=${command% }"
    if (($#)); then printf '%s\n' "$@"; fi
  } >"$file.new"
  mv -f "$file.new" "$file"
}

# mark_pid FILE: the process id marked in FILE.
mark_pid() { head -n 1 "$1" 2>/dev/null | cut -d' ' -f1; }

# mark_value FILE NAME: the value of NAME=... in FILE.
mark_value() { sed -n "s/^$2=//p" "$1" 2>/dev/null | head -n 1; }
