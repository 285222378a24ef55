#!/bin/sh
# The main job, the whole pipeline: a small generated pcap goes through softflowd
# (exporting IPFIX) into zbcoll on 127.0.0.1 for a few seconds, and zembra selects
# and prints flows from the stored files, with Tor columns (the sample exit lists
# made into a database by zbexit) and geo columns when scripts/fetch-geodata.sh has
# put the geo data into the cache. Then the exit-node database on its own, and zembra
# on the sample flow files.
#
#   scripts/demo.sh            (build directory: ./build, or $BUILD_DIR)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
geodata=${ZB_DATA_CACHE:-${HOME:-/tmp}/.cache/zembra}/geo
work=$(mktemp -d)
collector=""
cleanup() {
    if [ -n "$collector" ]; then kill "$collector" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# Times print in local time; UTC makes the output the same everywhere.
TZ=UTC
export TZ

"$root/scripts/install-deps.sh"
# Only what the demo runs (scripts/test.sh builds the rest in the same tree).
have_geo=0
if [ -s "$geodata/GeoLite2-City.mmdb" ] && [ -s "$geodata/asn-ipv4.csv" ] && [ -s "$geodata/asn-ipv6.csv" ]; then
    have_geo=1
fi
targets="zbexit zembra_program zbcoll"
if [ $have_geo = 1 ]; then targets="$targets zbplace"; fi
echo "== Building the libraries and $targets in $build"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
# shellcheck disable=SC2086 # the target list is split on purpose
cmake --build "$build" --target $targets
zbexit=$build/zbexit/zbexit
zembra=$build/zembra/zembra
zbcoll=$build/zbcoll/zbcoll
db=$work/torDB.zb

echo
echo "== Converting $(ls "$root/sample/exitlists" | wc -l) sample exit lists into $db"
"$zbexit" -d "$root/sample/exitlists" -w "$db"
enrich="-H $db"
if [ $have_geo = 1 ]; then
    echo
    echo "== Building the geo database from $geodata (zbplace, about 20 s)"
    "$build/zbplace/zbplace" -m "$geodata/GeoLite2-City.mmdb" -a "$geodata/asn-ipv4.csv" \
        -a "$geodata/asn-ipv6.csv" -w "$work/geo.zb" >"$work/zbplace.log" 2>&1 || {
        cat "$work/zbplace.log" >&2
        exit 1
    }
    tail -n 1 "$work/zbplace.log"
    enrich="$enrich -G $work/geo.zb"
else
    echo "No geo data in $geodata (scripts/fetch-geodata.sh fetches it): flows print without countries."
fi

zrun() {
    echo
    echo "\$ zembra $*"
    "$zembra" "$@"
}

# The pipeline. Servers: two exit nodes of the sample lists, public resolvers and web hosts.
echo
echo "== A pcap of 300 generated flows, exported by softflowd to zbcoll on 127.0.0.1"
python3 "$root/scripts/make-flow-pcap.py" "$work/demo.pcap" 300 \
    --servers 192.0.2.7,198.51.100.20,8.8.8.8,1.1.1.1,9.9.9.9,140.82.121.4,151.101.1.140,193.0.6.139
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
flows=$work/flows
mkdir "$flows"
echo "\$ zbcoll -l $flows -b 127.0.0.1 -p $port -S 1 &"
# Bounded: zbcoll gets SIGTERM below, and timeout ends it if anything hangs.
timeout 60 "$zbcoll" -l "$flows" -b 127.0.0.1 -p "$port" -S 1 -I demo &
collector=$!
tries=0
until ls "$flows"/zbcoll.current.* >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then echo "zbcoll did not start" >&2; exit 1; fi
    sleep 0.1
done
echo "\$ softflowd -r demo.pcap -v 10 -n 127.0.0.1:$port -d"
timeout 30 softflowd -r "$work/demo.pcap" -v 10 -n "127.0.0.1:$port" -d >/dev/null 2>&1
sleep 1 # the last datagrams
echo "\$ kill -TERM zbcoll  (finishes the current file under its slot name)"
kill -TERM "$collector"
wait "$collector" || true
collector=""
find "$flows" -type f | sed "s|^$work/||"
echo
echo "== zembra on the stored flows (softflowd reading a pcap dates flows its own way, not by the pcap)"
# shellcheck disable=SC2086 # $enrich holds options
zrun $enrich -R "$flows" -c 8
# shellcheck disable=SC2086
zrun $enrich -R "$flows" -c 5 'dst port 443 and bytes > 1000'
# shellcheck disable=SC2086
zrun $enrich -R "$flows" -c 5 'dst ip tor'
# shellcheck disable=SC2086
zrun $enrich -R "$flows" -s dstip/bytes:5

echo
echo "== The exit-node database on its own: $db"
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
echo
echo "== zembra: the first flows of the sample files, then the flows to Tor exit nodes"
zrun -R "$root/sample/flows" -c 5
zrun -H "$db" -R "$root/sample/flows" -c 5 'dst ip tor'
echo
echo "== zembra: the destinations with the most bytes, and two flows as JSON"
zrun -R "$root/sample/flows" -s dstip/bytes:5
zrun -R "$root/sample/flows" -o json -c 2 'proto udp and dst port 53'
