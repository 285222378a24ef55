#!/usr/bin/env bash
# Runs the container benchmark's paired runs (pipeline against the minimal
# loop) several times in a row and prints the ratios of each run on one line,
# with the load average before it, then checks the targets: every read ratio
# at least 0.9, every one-writer ratio at least 0.9, two Zstandard writers at
# least 1.6. Exit status 1 if any run misses one. Meant for a quiet machine.
#
#   scripts/bench-confirm.sh [RUNS]        (default 5; Release tree build-rel/)
#   BUILD_DIR=dir FILTER=regex scripts/bench-confirm.sh
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${BUILD_DIR:-build-rel}
filter=${FILTER:-VsMinimal/[0-9]+/[0-9]+/0/|ReadVsMinimal}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZB_BENCH=ON >/dev/null
cmake --build "$build" --target container_bench >/dev/null

# One line per benchmark of the console output, e.g.
#   BM_ReadVsMinimal/3/iterations:21/manual_time ... ratio=0.98 lz4 compressed
# becomes "read lz4 0.98" or "write2 zstd 1.71".
summarise() {
  awk '/^BM_(Read|Write)VsMinimal/ {
      split($1, part, "/")
      kind = part[1] == "BM_ReadVsMinimal" ? "read" : "write" part[3]
      split("none lzo bz2 lz4 zstd", method, " ")
      ratio = ""
      for (i = 2; i <= NF; i++) if ($i ~ /^ratio=/) ratio = substr($i, 7)
      printf "%s %s %.2f\n", kind, method[part[2] + 1], ratio
    }'
}

failed=0
for run in $(seq 1 "$runs"); do
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  result=$("$build/bench/container_bench" --benchmark_filter="$filter" 2>/dev/null | summarise)
  line=$(echo "$result" | awk '{ printf "%s %s %s  ", $1, $2, $3 }')
  verdict=$(echo "$result" | awk '
      ($1 == "read" || $1 == "write1") && $3 < 0.9 { miss = miss " " $1 "-" $2 }
      $1 == "write2" && $2 == "zstd" && $3 < 1.6 { miss = miss " write2-zstd" }
      END { print miss == "" ? "ok" : "MISSED:" miss }')
  echo "run $run (load $load): $line=> $verdict"
  [ "$verdict" = ok ] || failed=1
done
exit $failed
