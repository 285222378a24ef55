#!/bin/sh
# Writes the sample flow files under sample/flows/: three five-minute capture
# files of 100 generated flows each, on 1 March 2024 from 08:00 UTC (the days
# of the sample exit lists), in a dated tree as the collector stores them.
# The files are committed; rerun this only when the generator changes.
#
#   scripts/make-sample-flows.sh      (build directory: ./build, or $BUILD_DIR)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target zbflowgen >/dev/null
day=$root/sample/flows/2024/03/01
rm -rf "$root/sample/flows"
mkdir -p "$day"
# -m 3000: one flow every 3 seconds, so each file covers its five minutes.
TZ=UTC "$build/zembra/zbflowgen" -s 2024 -n 100 -m 3000 -t 2024-03-01T08:00 \
    "$day/zbcoll.202403010800" "$day/zbcoll.202403010805" "$day/zbcoll.202403010810"
ls -l "$day"
