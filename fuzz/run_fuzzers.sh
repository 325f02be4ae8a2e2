#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds, all at once, from its seed corpus.
# Usage: fuzz/run_fuzzers.sh BUILD_DIR SECONDS [WORK_DIR]
# New inputs go to WORK_DIR/<target>/ (the seeds in fuzz/corpus stay as they are), findings to
# WORK_DIR/artifacts/, each target's log to WORK_DIR/<target>.log.
set -euo pipefail
build=$(realpath "$1")
seconds=$2
source=$(realpath "$(dirname "$0")")
work=$(realpath -m "${3:-$build/fuzz-work}")
targets=(reader fixed table run)
mkdir -p "$work/artifacts"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  # -max_len bounds a whole run's data to some 500 records (just above the 400 units of the
  # product route), so one run stays fast.
  "$build/fuzz/${target}_fuzz" "$work/$target" "$source/corpus/$target" \
    -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" \
    >"$work/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${targets[$i]}: $(grep -E '^stat::number_of_executed_units' "$work/${targets[$i]}.log" | awk '{print $2}') runs, no finding"
  else
    echo "fuzz ${targets[$i]}: FINDING, see $work/${targets[$i]}.log and $work/artifacts/"
    tail -n 40 "$work/${targets[$i]}.log"
    failed=1
  fi
done
exit "$failed"
