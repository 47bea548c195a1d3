#!/usr/bin/env bash
# Log streams that take nothing: `mall` (the release tree's, or MALL_BINARY;
# and MALL_BEFORE_BINARY beside it when given) with its standard output and
# error into files, into pipes of one page, full from the start, that nobody
# reads, and with standard output alone into such a pipe and standard error
# into a file, at LOG_STALL_LEVEL (debug, the template's level). For each of
# LOG_STALL_ROUNDS (3) rounds, each binary and each of the three, their order
# turning round by round, a fresh `mall`, then LOG_STALL_CALLS (1000) protobuf
# calls whose string is not UTF-8 (each writes the decoder's line and the
# refused call's lines), as many request heads without Host (each refused,
# 400), one after the other on connections of their own, then where standard
# error is a file a call of an unknown method (404) and the time until its ERR
# line is there, and a stop (SIGTERM). Prints per run the seconds until it
# serves, the calls' and refusals' times (median, p99, max), the ERR line's
# time, and the seconds the stop took (at most the log's bounded wait, 2 s,
# beyond a stop's own time with an unread pipe) with the exit status; then per
# binary the ratios of the times with unread pipes to those with files, and
# the ratios of the two binaries (bench/log_stall.cpp). No database is needed:
# the calls are refused before any read.
#
#   bash bench/log_stall.sh
#   MALL_BEFORE_BINARY=/path/to/old/mall LOG_STALL_ROUNDS=5 bash bench/log_stall.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

ROUNDS="${LOG_STALL_ROUNDS:-3}"
CALLS="${LOG_STALL_CALLS:-1000}"
LEVEL="${LOG_STALL_LEVEL:-debug}"

install_packages
build_tree mall log_stall >/dev/null
WORK="$(mktemp -d /tmp/mall_log_stall_XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
addr="127.0.0.1:$(spare_port)"
# Servers that are never reached: every call is refused before a read.
"$ROOT/scripts/write_mall_toml.sh" "$WORK/mall.toml" "addr=$addr" "level=$LEVEL" \
  "token_key=$(random_secret)" "verify_salt=$(random_secret)" 'mysql=mall:x@tcp(127.0.0.1:1)' \
  redis=127.0.0.1:1
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); level $LEVEL"
"$BUILD_DIR/bench/log_stall" "$WORK/mall.toml" "$addr" "$ROUNDS" "$CALLS" \
  "${MALL_BINARY:-$BUILD_DIR/mall/mall}" ${MALL_BEFORE_BINARY:+"$MALL_BEFORE_BINARY"}
echo "machine after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
