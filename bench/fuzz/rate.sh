#!/usr/bin/env bash
# Executions a second of each fuzz target on one core: the targets as fuzz/run.sh builds them
# (build/fuzz), each fuzzed for SECONDS (default 60) from an empty corpus beside the seeds, pinned
# to core FUZZ_CORE (default 0) with taskset, one target after the other. Prints libFuzzer's
# average rate and its last coverage line for each.
# With FUZZ_CORPUS=DIR each target starts from a copy of DIR/TARGET instead (a corpus grown by a
# long run, as build/fuzz/corpus): the rate printed is then that of the fuzzing once the corpus
# is read, as a long run has it, and the rate of reading it follows in brackets.
# Usage: bench/fuzz/rate.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/../.."

source fuzz/common.sh "$@"
core=${FUZZ_CORE:-0}
export MAPVIEW_THREADS=${MAPVIEW_THREADS:-1}  # as fuzz/run.sh runs them

ConfigureFuzz
cmake --build "$build" --target fuzz_seeds "${targets[@]/#/fuzz_}" >/dev/null
rm -rf "$build/seeds"
"$build/fuzz/fuzz_seeds" "$build/seeds" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-10s %10s  %s\n' target "exec/s" "last line"
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  [ -z "${FUZZ_CORPUS:-}" ] || cp -r "$FUZZ_CORPUS/$t/." "$work/$t/"
  ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=halt_on_error=1 \
    taskset -c "$core" "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=16384 -dict=fuzz/map.dict -artifact_prefix="$work/" \
    -print_final_stats=1 "$work/$t" "$build/seeds" fuzz/regressions >"$work/$t.log" 2>&1 || true
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t.log")
  if [ -n "${FUZZ_CORPUS:-}" ] && [ -n "$rate" ]; then
    # From the units and rate at the end and when the corpus was read ("#N INITED ... exec/s: R").
    rate=$(awk -v rate="$rate" '
      /^#[0-9]+[ \t]+INITED/ {
        n = substr($1, 2) + 0
        for (i = 2; i < NF; ++i) if ($i == "exec/s:") r = $(i + 1) + 0
      }
      /^stat::number_of_executed_units:/ { units = $2 + 0 }
      END { if (r > 0 && units > n) printf "%d (%d)", (units - n) / (units / rate - n / r), r
            else print rate }' "$work/$t.log")
  fi
  last=$(grep -E '^#[0-9]+' "$work/$t.log" | tail -n 1)
  printf '%-10s %10s  %s\n' "$t" "${rate:-failed}" "$last"
done
