#!/usr/bin/env bash
# Installs what is missing, builds Zembra and runs the whole test suite.
#
#   scripts/test.sh                  plain build in build/
#   BUILD_DIR=dir scripts/test.sh -DOPTION=...   another tree, extra CMake options
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DZB_BUILD_TESTS=ON "$@" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-}
