#!/bin/sh
# The main job: build the libraries and zbexit, convert the sample exit lists into an exit-node
# database, and look a few addresses up in it, the way a user would.
#
#   scripts/demo.sh            (build directory: ./build, or $BUILD_DIR)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Times print in local time; UTC makes the output the same everywhere.
TZ=UTC
export TZ

"$root/scripts/install-deps.sh"
# Only what the demo runs: the two libraries, zbexit and zembra (scripts/test.sh
# builds the rest in the same tree).
echo "== Building the libraries, zbexit and zembra in $build"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target zbexit zembra_program
zbexit=$build/zbexit/zbexit
db=$work/torDB.zb

echo
echo "== Converting $(ls "$root/sample/exitlists" | wc -l) sample exit lists into $db"
"$zbexit" -d "$root/sample/exitlists" -w "$db"
echo
ls -l "$db"

run() {
    echo
    echo "\$ zbexit $*"
    status=0
    "$zbexit" "$@" || status=$?
    echo "(exit status $status)"
}

echo
echo "== An exit node seen during one interval, one seen three times, an unknown address"
run -H "$db" 192.0.2.7 198.51.100.20 203.0.113.99
echo
echo "== An invalid address ends the run with status 1"
run -H "$db" 1.2
echo
echo "== Addresses read from standard input (ZBTORDB names the database)"
echo "\$ echo 'connection from 192.0.2.7 (exit) to 10.9.8.7' | ZBTORDB=$db zbexit"
echo 'connection from 192.0.2.7 (exit) to 10.9.8.7' | ZBTORDB=$db "$zbexit"

# zembra on the sample flows (sample/flows/, made by scripts/make-sample-flows.sh).
zembra=$build/zembra/zembra
zrun() {
    echo
    echo "\$ zembra $*"
    "$zembra" "$@"
}
echo
echo "== zembra: the first flows of the sample files, then the flows to Tor exit nodes"
zrun -R "$root/sample/flows" -c 5
zrun -H "$db" -R "$root/sample/flows" -c 5 'dst ip tor'
echo
echo "== zembra: the destinations with the most bytes, and two flows as JSON"
zrun -R "$root/sample/flows" -s dstip/bytes:5
zrun -R "$root/sample/flows" -o json -c 2 'proto udp and dst port 53'
