#!/usr/bin/env bash
# Builds the tree with clang-16, libFuzzer, ASan and UBSan in build/fuzz and
# runs every fuzz target for a bounded time (MALL_FUZZ_SECONDS, default 60).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${EXTRA_PACKAGES[@]}"
FUZZ_DIR="${MALL_BUILD_DIR:-$ROOT/build/fuzz}"
CC=clang-16 CXX=clang++-16 cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMALL_FUZZ=ON -DMALL_FUZZ_SECONDS="${MALL_FUZZ_SECONDS:-60}" >/dev/null
cmake --build "$FUZZ_DIR" -j "$(nproc)"
cd "$FUZZ_DIR"
ctest --output-on-failure -L fuzz
