#!/usr/bin/env bash
# Builds the tree with clang-16 and runs the tests under sanitizers:
#   build/asan: everything with AddressSanitizer and UndefinedBehaviorSanitizer,
#               the whole test suite (unit, db, e2e) against private servers;
#   build/tsan: the host utilities', the platform's, the error builders' and
#               the query runtime's tests with ThreadSanitizer, of which it
#               runs those of the HTTP server (its reactor and scheduler among
#               them), the task group, the stack traces, the calls' scopes and
#               memos (calls sharing one memory budget, the memo's database and
#               Redis decorators), the waves of reads (branches switching stacks
#               on one thread, a memo's read awaited by another branch), the log's queues (a process's end taking a
#               stream from its writer) and its bound on repeated lines (threads
#               noting failures while others flush), the error builders and the
#               MySQL and Redis pools.
# Any report fails the run. MALL_SANITIZE_ONLY=asan or =tsan runs one half.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages clang-16 libclang-rt-16-dev
ONLY="${MALL_SANITIZE_ONLY:-}"
# Halt at the first report; leaks count as failures.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# Configures and builds $1 with the sanitizers $2 (targets follow; none = all).
build_sanitized() {
  local dir="$1" sanitizers="$2"
  shift 2
  CC=clang-16 CXX=clang++-16 cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DMALL_SANITIZE="$sanitizers" >/dev/null
  local targets=()
  if (($#)); then targets=(--target "$@"); fi
  cmake --build "$dir" -j "${MALL_JOBS:-$(nproc)}" "${targets[@]}"
}

# Runs a command in build tree $1 against the tree's own private servers.
with_servers() {
  local dir="$1"
  shift
  MALL_BUILD_DIR="$dir" "$ROOT/scripts/servers.sh" start
  trap 'MALL_BUILD_DIR="'"$dir"'" "$ROOT/scripts/servers.sh" stop' EXIT
  (
    source "$dir/servers/env"
    export MALL_BINARY="$dir/mall/mall"
    cd "$dir"
    "$@"
  )
  MALL_BUILD_DIR="$dir" "$ROOT/scripts/servers.sh" stop
  trap - EXIT
}

if [ "$ONLY" != tsan ]; then
  build_sanitized "$ROOT/build/asan" address,undefined
  with_servers "$ROOT/build/asan" ctest --output-on-failure -j "$(nproc)" ${MALL_CTEST_ARGS:-}
fi

tsan_tests() {
  platform/mall_platform_unit_tests --gtest_filter='Server.*:Connection*:ConnState.*:Scheduler.*:Reactor.*:KeysByTime.*:RouterTest.*'
  util/mall_util_unit_tests --gtest_filter='TaskGroup.*:ContextCancel.*:HandOffQueue.*:StackTrace.*:CallMemo.*:Wave.*:CallScope.*:MemoClientTest.*:RepeatLog*:LineQueue.*:WriteLastLines.*'
  util/mall_rpc_util_unit_tests --gtest_filter='InternalError*'
  orm/mall_orm_unit_tests --gtest_filter='MemoExecutorTest.*'
  util/mall_util_db_tests --gtest_filter='PoolDb.*:RedisDb.*'
}

if [ "$ONLY" != asan ]; then
  build_sanitized "$ROOT/build/tsan" thread mall_platform_unit_tests mall_util_unit_tests \
    mall_rpc_util_unit_tests mall_orm_unit_tests mall_util_db_tests
  with_servers "$ROOT/build/tsan" tsan_tests
fi
echo "sanitizers: clean"
