#!/usr/bin/env bash
# The log's lines where both standard streams lead to one place, and a crash
# on a log writer thread (bench/log_order.cpp, linked with the log of the
# tree it is built in): this tree's release build and, beside it, each commit
# of LOG_ORDER_BEFORE (default "7288dc7 88abb92"), built from a worktree of its
# own under /tmp that is removed afterwards. Per build: LOG_ORDER_RUNS (60)
# runs of LOG_ORDER_LINES (5000) lines, INFO and ERR in turn, with both
# streams on one pipe, one file opened twice with O_APPEND, one socket (lines
# out of order, torn, missing); then LOG_ORDER_BATCHES (7) batches of
# LOG_ORDER_CRASH_RUNS (20) runs in which SIGSEGV reaches the standard-error
# writer while a thread logs numbered ERR lines (lines written twice, torn
# lines, the FATAL line); then LOG_ORDER_FLOODS (10) runs of a flood: both
# streams into one pipe that is read from 1.5 s after the start, 3,000 INFO
# lines of 1 KB then 20 ERR lines (the ERR lines that came, the INFO lines
# that came and those counted as dropped). The counts are the figures; no
# timing is compared.
#
#   bash bench/log_order.sh
#   LOG_ORDER_BEFORE= LOG_ORDER_RUNS=10 bash bench/log_order.sh   # this tree alone
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

BEFORE="${LOG_ORDER_BEFORE-7288dc7 88abb92}"
RUNS="${LOG_ORDER_RUNS:-60}"
LINES="${LOG_ORDER_LINES:-5000}"
BATCHES="${LOG_ORDER_BATCHES:-7}"
CRASH_RUNS="${LOG_ORDER_CRASH_RUNS:-20}"
FLOODS="${LOG_ORDER_FLOODS:-10}"

install_packages
build_tree log_order >/dev/null
builds=("this tree")
binaries=("$BUILD_DIR/bench/log_order")
WORK="$(mktemp -d /tmp/mall_log_order_XXXXXX)"
cleanup() {
  for rev in $BEFORE; do
    if [ -d "$WORK/$rev" ]; then git -C "$ROOT" worktree remove --force "$WORK/$rev"; fi
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
for rev in $BEFORE; do
  dir="$WORK/$rev"
  git -C "$ROOT" worktree add --detach -q "$dir" "$rev"
  cp "$ROOT/bench/log_order.cpp" "$dir/bench/"
  if ! grep -q 'log_order' "$dir/bench/CMakeLists.txt"; then
    printf '\nadd_executable(log_order log_order.cpp)\ntarget_link_libraries(log_order PRIVATE mall_util)\n' \
      >>"$dir/bench/CMakeLists.txt"
  fi
  cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
  cmake --build "$dir/build" -j "${MALL_JOBS:-$(nproc)}" --target log_order >/dev/null
  builds+=("$rev")
  binaries+=("$dir/build/bench/log_order")
done

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for i in "${!builds[@]}"; do
  echo "== ${builds[$i]}: INFO and ERR in turn, both streams to one place"
  "${binaries[$i]}" order "$RUNS" "$LINES"
done
for i in "${!builds[@]}"; do
  echo "== ${builds[$i]}: SIGSEGV to the standard-error writer while a thread logs ERR lines"
  "${binaries[$i]}" crash "$BATCHES" "$CRASH_RUNS"
done
for i in "${!builds[@]}"; do
  echo "== ${builds[$i]}: both streams into one pipe read after 1.5 s, 3,000 INFO lines of 1 KB, then 20 ERR lines"
  "${binaries[$i]}" flood "$FLOODS"
done
echo "machine after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
