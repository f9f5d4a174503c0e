#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build/fuzz, writes their seed
# corpus with our map writer and fuzzes each target in turn.
# Usage: fuzz/run.sh [SECONDS [TARGET...]]. SECONDS (default 60) is shared evenly by the targets
# named (default: every one); with FUZZ_EACH=1 each target gets SECONDS of its own. With FUZZ_RUNS
# each target runs that many inputs instead of a time, and with FUZZ_JOBS=N they are shared by N
# processes at once, which share the corpus, in ten jobs each so that a process that fails only
# loses what its job had left (fuzz/run-long.sh). FUZZ_TIMEOUT (default 10) is the seconds an
# input may take before it counts as a hang. MAPVIEW_THREADS (default 1) is the threads the
# meshing and the exports share out over; the pipeline target meshes and exports some inputs on
# several threads itself. Exits non-zero on any crash, hang, leak or sanitizer report, after
# copying the failing inputs into fuzz/regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."

source fuzz/common.sh "$@"
jobs=${JOBS:-$(nproc)}
procs=${FUZZ_JOBS:-1}
export MAPVIEW_THREADS=${MAPVIEW_THREADS:-1}

each=$seconds
[ "${FUZZ_EACH:-0}" = 1 ] || each=$(( (seconds + ${#targets[@]} - 1) / ${#targets[@]} ))
limit=(-max_total_time="$each")
jobcount=1
[ "$procs" -le 1 ] || jobcount=$(( procs * 10 ))
[ -z "${FUZZ_RUNS:-}" ] || limit=(-runs=$(( (FUZZ_RUNS + jobcount - 1) / jobcount )))
[ "$procs" -le 1 ] || limit+=(-jobs="$jobcount" -workers="$procs")

ConfigureFuzz
cmake --build "$build" --target fuzz_seeds "${targets[@]/#/fuzz_}" -j "$jobs"

rm -rf "$build/seeds"
"$build/fuzz/fuzz_seeds" "$build/seeds"

failed=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t
  rm -rf "$artifacts"  # what an earlier run found is in fuzz/regressions already
  mkdir -p "$corpus" "$artifacts"
  out=$build/fuzz_$t.log
  logs=$build/logs/$t  # each process's log, with FUZZ_JOBS
  rm -rf "$logs"
  mkdir -p "$logs"
  top=$PWD
  set +e
  (cd "$logs" && ASAN_OPTIONS=$asan_options \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$top/$build/fuzz/fuzz_$t" "${limit[@]}" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
    -max_len=16384 -dict="$top/fuzz/map.dict" -artifact_prefix="$top/$artifacts/" \
    -print_final_stats=1 "$top/$corpus" "$top/$build/seeds" "$top/fuzz/regressions") >"$out" 2>&1
  rc=$?
  set -e
  for l in "$logs"/fuzz-*.log; do
    [ -f "$l" ] || continue
    echo "== $(basename "$l")" >>"$out"
    cat "$l" >>"$out"
  done
  if [ "$procs" -gt 1 ]; then
    # What every job ran (its last progress line where it stopped short), and its last coverage.
    for l in "$logs"/fuzz-*.log; do grep -E '^#[0-9]+' "$l" | tail -n 1; done |
      awk '{ n += substr($1, 2); jobs++; last = $0 }
           END { printf "fuzz: %d executions in %d jobs; last: %s\n", n, jobs, last }' >&2
  fi
  tail -n 20 "$out"
  failure="runtime error|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer"
  failure+="|SUMMARY: |ERROR: libFuzzer"
  # A slow unit (over 10 s) is worth a look but is no failure.
  found=$(find "$artifacts" -type f ! -name 'slow-unit-*' | wc -l)
  if [ "$rc" -ne 0 ] || [ "$found" -gt 0 ] || grep -qE "$failure" "$out"; then
    echo "fuzz: fuzz_$t failed under the fuzzer (status $rc); see $out" >&2
    for a in "$artifacts"/*; do
      [ -f "$a" ] || continue
      case $(basename "$a") in slow-unit-*) continue ;; esac
      cp "$a" "fuzz/regressions/$t-$(basename "$a")"
      echo "fuzz: kept fuzz/regressions/$t-$(basename "$a"): commit it with the fix" >&2
    done
    failed=1
  else
    echo "fuzz: fuzz_$t: no crash, hang or sanitizer report (${limit[*]})" >&2
  fi
done
exit "$failed"
