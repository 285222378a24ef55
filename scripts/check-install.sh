#!/usr/bin/env bash
# Installs a build tree under a temporary prefix and builds a small C program
# against it with pkg-config and with the CMake package, as a user of the
# libraries would.
#
#   scripts/check-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name zbfile.pc -printf '%h\n' | head -n 1)
export PKG_CONFIG_PATH="$libdir"
cc -o "$prefix/consumer" tests/install/consumer.c $(pkg-config --cflags --libs zbfile zembra)
LD_LIBRARY_PATH="$(dirname "$libdir")" "$prefix/consumer"

# The same program through the CMake package.
cmake -S tests/install/cmake-consumer -B "$prefix/cmake-consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/cmake-consumer" >/dev/null
"$prefix/cmake-consumer/consumer"
echo "install check passed: headers, libraries, pkg-config files and CMake package under a prefix"
