#!/usr/bin/env bash
# A crash of `mall` (the release tree's, or MALL_BINARY; and MALL_BEFORE_BINARY
# beside it when given): for each of LOG_CRASH_ROUNDS (20) rounds, each binary
# and each of two ways of its streams (files; pipes of one page, full from the
# start, that nobody reads), their order turning round by round, a fresh
# `mall`, then LOG_CRASH_SIGNAL (SIGSEGV) sent to it, and the time until it has
# ended (no core is dumped). Prints per run the milliseconds, the exit status
# and the bytes and lines written from the FATAL line on; then the medians,
# the ratios of the two binaries, and the last crash each wrote
# (bench/log_crash.cpp). No database is needed: nothing is called.
#
#   bash bench/log_crash.sh
#   MALL_BEFORE_BINARY=/path/to/old/mall LOG_CRASH_ROUNDS=5 bash bench/log_crash.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

ROUNDS="${LOG_CRASH_ROUNDS:-20}"
SIGNAL="${LOG_CRASH_SIGNAL:-SIGSEGV}"

install_packages
build_tree mall log_crash >/dev/null
WORK="$(mktemp -d /tmp/mall_log_crash_XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
addr="127.0.0.1:$(spare_port)"
# Servers that are never reached: nothing is called.
"$ROOT/scripts/write_mall_toml.sh" "$WORK/mall.toml" "addr=$addr" level=debug \
  "token_key=$(random_secret)" "verify_salt=$(random_secret)" 'mysql=mall:x@tcp(127.0.0.1:1)' \
  redis=127.0.0.1:1
ulimit -c 0
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD_DIR/bench/log_crash" "$WORK/mall.toml" "$addr" "$ROUNDS" "$SIGNAL" \
  "${MALL_BINARY:-$BUILD_DIR/mall/mall}" ${MALL_BEFORE_BINARY:+"$MALL_BEFORE_BINARY"}
echo "machine after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
