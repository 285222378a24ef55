#!/usr/bin/env bash
# Installs a build tree under a temporary prefix and builds a small C program
# against it with pkg-config, as a user of the libraries would.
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
echo "install check passed: headers, libraries and pkg-config files under a prefix"
