#!/usr/bin/env bash
# Runs every benchmark of docs/performance.md once, one after the other, in a
# Release tree, and keeps each one's console output in a log directory, so
# that the table is filled from one run. Meant for a quiet machine; takes
# about half an hour and writes up to 2 GB to $TMPDIR and /dev/shm.
#
#   scripts/bench-all.sh [LOG_DIR]           (default bench-logs/)
#   BUILD_DIR=dir ONLY="A H" scripts/bench-all.sh
set -euo pipefail
cd "$(dirname "$0")/.."
logs=${1:-bench-logs}
build=${BUILD_DIR:-build-rel}
mkdir -p "$logs"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZB_BENCH=ON >/dev/null
cmake --build "$build" >/dev/null

agg=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true)
run() {  # run LETTER command...
  local letter=$1
  shift
  if [ -n "${ONLY:-}" ] && [[ " $ONLY " != *" $letter "* ]]; then return; fi
  echo "[$letter] load $(cut -d' ' -f1-3 /proc/loadavg): $*" | tee "$logs/$letter.log"
  "$@" 2>&1 | tee -a "$logs/$letter.log" >/dev/null
}

b=$build/bench
run A "$b/container_bench" --benchmark_filter='Codec|(Read|Write)VsMinimal'
run B bash -c "for a in 1/32 1/512 2/32 2/512; do $b/container_bench --benchmark_filter=\"BM_Stream/\$a/\"; done"
run C "$b/exitnode_bench" --benchmark_filter='Lookup|LowerBound' "${agg[@]}"
run D "$b/exitnode_bench" --benchmark_filter=Year --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
run E "$b/sequencer_bench" --benchmark_repetitions=5 --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true
run F bash -c "cd $build && bench/ssl_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true"
run G "$b/dns_bench" "${agg[@]}"
run H "$b/regex_bench" --benchmark_min_time=0.5 "${agg[@]}"
run I "$b/flist_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
run J env ZB_BENCH_MIB=1024 "$b/container_bench" --benchmark_filter='ModifyCompress|QueryFile'
run K "$b/geo_bench" "${agg[@]}"
run L "$b/filter_bench" --benchmark_min_time=0.5 "${agg[@]}"
run M env ZB_BENCH_ZEMBRA_MB=2048 "$b/zembra_bench" --benchmark_min_time=3
if [ -x "$b/zbcoll_bench" ]; then run N "$b/zbcoll_bench"; fi
echo "logs in $logs/"
