#!/usr/bin/env bash
# Executions a second of each fuzz target on one core: the targets as fuzz/run.sh builds them
# (build/fuzz), each fuzzed for SECONDS (default 60) from an empty corpus beside the seeds, pinned
# to core FUZZ_CORE (default 0) with taskset, one target after the other. Prints libFuzzer's
# average rate and its last coverage line for each.
# Usage: bench/fuzz/rate.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/../.."

source fuzz/common.sh "$@"
core=${FUZZ_CORE:-0}

ConfigureFuzz
cmake --build "$build" --target fuzz_seeds "${targets[@]/#/fuzz_}" >/dev/null
rm -rf "$build/seeds"
"$build/fuzz/fuzz_seeds" "$build/seeds" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-10s %10s  %s\n' target "exec/s" "last line"
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1 \
    taskset -c "$core" "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=16384 -dict=fuzz/map.dict -artifact_prefix="$work/" \
    -print_final_stats=1 "$work/$t" "$build/seeds" fuzz/regressions >"$work/$t.log" 2>&1 || true
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t.log")
  last=$(grep -E '^#[0-9]+' "$work/$t.log" | tail -n 1)
  printf '%-10s %10s  %s\n' "$t" "${rate:-failed}" "$last"
done
