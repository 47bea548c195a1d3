#!/usr/bin/env bash
# Installs what is missing, builds, starts private MariaDB and Redis servers,
# runs the whole test suite and stops the servers again.
DEFAULT_BUILD_TYPE=Test
# No locale, as on a minimal machine: the build, the servers and the tests
# must not depend on one.
export LC_ALL=C
unset LANG LANGUAGE
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
build_tree
MALL_BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/servers.sh" start
trap 'MALL_BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/servers.sh" stop' EXIT
source "$BUILD_DIR/servers/env"
export MALL_BINARY="$BUILD_DIR/mall/mall"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" ${MALL_CTEST_ARGS:-}
