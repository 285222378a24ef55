#!/usr/bin/env bash
# Runs every libFuzzer target of a ZB_FUZZ build for a bounded time on a copy
# of its checked-in seed corpus.
#
#   scripts/fuzz.sh BUILD_DIR [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-20}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Inputs that crash are kept for reproduction.
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
status=0
for fuzzer in "$build"/fuzz/fuzz_*; do
  case "$fuzzer" in *_replay) continue ;; esac
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer"); name=${name#fuzz_}
  mkdir -p "$work/$name"
  echo "== fuzzing $name for ${seconds}s"
  # New inputs go to the scratch directory; the seed corpus stays untouched.
  # -close_fd_mask=3 keeps the targets' own messages out; crash reports still show.
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
      -artifact_prefix="$artifacts/$name-" -print_final_stats=1 "$work/$name" "fuzz/corpus/$name" \
      >"$work/$name.log" 2>&1; then
    echo "fuzz target $name failed:"
    tail -n 60 "$work/$name.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$work/$name.log" | tail -n 2 || true
  fi
done
exit $status
