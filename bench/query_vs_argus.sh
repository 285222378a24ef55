#!/usr/bin/env bash
# Query speed against Argus on the same traffic.
#
# One generated pcap (default 1 000 000 one-way flows, scripts/make-flow-pcap.py) is
# turned into flows twice: softflowd -> zbcoll on 127.0.0.1 (IPFIX), and argus -r
# (Debian argus-server). The same selection then runs on each tool's own flows,
# zembra against ra (argus-client), alternately, best of a few rounds, output to a
# file. Prints the flows each tool stored and selected, the times, the ratio and the
# file sizes.
#
#   bench/query_vs_argus.sh [FLOWS] [ROUNDS]      (build: ./build or $BUILD_DIR,
#                                                  needs zbcoll and zembra_program)
#   FILTER='dst port 443 and bytes > 1000' RA_FILTER='dst port 443 and bytes gt 1000'
#   KEEP=1 keeps the work directory.
#
# Argus and softflowd cut flows by their own rules; the pcap is made so that both
# make exactly one flow of each generated flow (every flow's packets come before
# the next flow, all one way, byte totals far from 1000), so both must store FLOWS
# flows and select the same number: the script fails when they do not.
# Runs for about two minutes on two cores; softflowd reads the pcap as fast as it can.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
flows=${1:-1000000}
rounds=${2:-3}
filter=${FILTER:-dst port 443 and bytes > 1000}
ra_filter=${RA_FILTER:-dst port 443 and bytes gt 1000}
zbcoll=$build/zbcoll/zbcoll
zembra=$build/zembra/zembra

for tool in softflowd argus ra python3; do
  command -v "$tool" >/dev/null || { echo "query_vs_argus: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
for prog in "$zbcoll" "$zembra"; do
  [ -x "$prog" ] || { echo "query_vs_argus: build $prog first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/query_vs_argus.XXXXXX)
collector=""
cleanup() {
  if [ -n "$collector" ]; then kill "$collector" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "work directory kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

now() { date +%s.%N; }
seconds() { python3 -c "print(f'{$2 - $1:.3f}')"; }

echo "== $flows flows into $work/flows.pcap"
python3 "$root/scripts/make-flow-pcap.py" "$work/flows.pcap" "$flows"

echo "== softflowd -> zbcoll (IPFIX on 127.0.0.1)"
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir "$work/zb"
"$zbcoll" -l "$work/zb" -b 127.0.0.1 -p "$port" -t 3600 -S 1 -I bench -B 67108864 >"$work/zbcoll.log" 2>&1 &
collector=$!
for _ in $(seq 100); do
  compgen -G "$work/zb/zbcoll.current.*" >/dev/null && break
  sleep 0.1
done
start=$(now)
timeout 600 softflowd -r "$work/flows.pcap" -v 10 -n "127.0.0.1:$port" -m 4000000 -d >"$work/softflowd.log" 2>&1
sleep 2 # the last datagrams
kill -TERM "$collector"
wait "$collector"
collector=""
echo "softflowd -> zbcoll: $(seconds "$start" "$(now)") s"
grep "flows stored" "$work/zbcoll.log"

echo "== argus -r"
start=$(now)
argus -r "$work/flows.pcap" -w "$work/flows.argus"
echo "argus: $(seconds "$start" "$(now)") s"

# Flows of a text listing: both tools print one line per flow with "->", and a header.
count() { grep -c -- '->' "$1" || true; }

zb_stored=$("$zembra" -R "$work/zb" -q -o csv | tail -n +2 | wc -l)
ra_stored=$(ra -n -r "$work/flows.argus" - 'ip' | grep -c -- '->' || true)
echo "stored: zbcoll $zb_stored, argus $ra_stored (generated $flows)"

best_zb="" best_zb1="" best_ra=""
faster() { if [ -z "$1" ]; then echo "$2"; else python3 -c "print(min($1, $2))"; fi; }
for round in $(seq "$rounds"); do
  start=$(now)
  "$zembra" -R "$work/zb" -q "$filter" >"$work/zembra.out"
  t=$(seconds "$start" "$(now)")
  best_zb=$(faster "$best_zb" "$t")
  start=$(now)
  "$zembra" -W 1 -R "$work/zb" -q "$filter" >"$work/zembra1.out"
  t1=$(seconds "$start" "$(now)")
  best_zb1=$(faster "$best_zb1" "$t1")
  start=$(now)
  ra -n -r "$work/flows.argus" - "$ra_filter" >"$work/ra.out"
  tr=$(seconds "$start" "$(now)")
  best_ra=$(faster "$best_ra" "$tr")
  echo "round $round: zembra $t s, zembra -W 1 $t1 s, ra $tr s"
done

zb_selected=$(count "$work/zembra.out")
ra_selected=$(count "$work/ra.out")
zb_bytes=$(find "$work/zb" -type f -name 'zbcoll.2*' -printf '%s\n' | awk '{s += $1} END {print s}')
ra_bytes=$(stat -c %s "$work/flows.argus")
echo
echo "selection: zembra '$filter', ra '$ra_filter'"
echo "selected: zembra $zb_selected, ra $ra_selected"
echo "best of $rounds: zembra $best_zb s, zembra -W 1 $best_zb1 s, ra $best_ra s"
python3 -c "print(f'ra / zembra: {$best_ra / $best_zb:.1f}x, ra / zembra -W 1: {$best_ra / $best_zb1:.1f}x')"
echo "files: zbcoll $zb_bytes bytes ($(python3 -c "print(f'{$zb_bytes / $zb_stored:.1f}')") per flow), argus $ra_bytes bytes ($(python3 -c "print(f'{$ra_bytes / max($ra_stored, 1):.1f}')") per flow)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$zb_stored" != "$flows" ] || [ "$ra_stored" != "$flows" ] || [ "$zb_selected" != "$ra_selected" ]; then
  echo "query_vs_argus: the tools stored or selected different numbers of flows" >&2
  exit 1
fi
