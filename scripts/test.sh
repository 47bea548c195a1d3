#!/usr/bin/env bash
# Installs what is missing, builds, starts private MariaDB and Redis servers,
# runs the whole test suite and stops the servers again.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
build_tree
"$ROOT/scripts/servers.sh" start
trap '"$ROOT/scripts/servers.sh" stop' EXIT
source "$BUILD_DIR/servers/env"
export MALL_BINARY="$BUILD_DIR/mall/mall"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" ${MALL_CTEST_ARGS:-}
