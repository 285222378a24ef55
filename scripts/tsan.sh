#!/usr/bin/env bash
# Builds the tests labelled "threads" with ThreadSanitizer and runs them.
#
#   scripts/tsan.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}

scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZB_TSAN=ON >/dev/null
targets=$(ctest --test-dir "$build" -N -L threads | sed -n 's/^ *Test *#[0-9]*: *\(.*\)$/test_\1/p')
if [ -z "$targets" ]; then
  echo "no threaded tests"
  exit 0
fi
# shellcheck disable=SC2086
cmake --build "$build" --target $targets
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# Some kernels map memory where this TSan runtime does not expect it; without
# address randomisation the layout is always the one it knows.
runner=""
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  runner="setarch $(uname -m) -R"
fi
$runner ctest --test-dir "$build" --output-on-failure -L threads
