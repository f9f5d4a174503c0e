#!/usr/bin/env bash
# Runs the Wine tests (CTest's wine*) of a built tree RUNS times in a row (default 20), each in a Wine prefix made
# afresh, and prints one line per run with its result and time; the output of a failed run is kept
# beside the tree. Exits 1 when any run failed. Usage: fresh-prefix-runs.sh [BUILD [RUNS]]
set -uo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/test}
runs=${2:-20}
windows=$(sed -n 's/^MAPVIEW_WINDOWS_DIR:PATH=//p' "$build/CMakeCache.txt")
if [ -z "$windows" ] || [ ! -x "$build/tests/wine/wine_test" ]; then
  echo "fresh-prefix-runs: $build has no Wine tests (configure it with MAPVIEW_WINDOWS_DIR and build wine_test)" >&2
  exit 2
fi
logs=$build/fresh-prefix-runs
mkdir -p "$logs"

failed=0
for i in $(seq 1 "$runs"); do
  rm -rf "$windows/wineprefix"
  start=$(date +%s)
  if ctest --test-dir "$build" -R '^wine' --output-on-failure --timeout 900 >"$logs/run$i.log" 2>&1; then
    result=passed
    rm -f "$logs/run$i.log"
  else
    result="FAILED (see $logs/run$i.log)"
    failed=$((failed + 1))
  fi
  echo "run $i of $runs: $result in $(($(date +%s) - start)) s"
done
echo "$((runs - failed)) of $runs runs passed"
[ "$failed" -eq 0 ]
