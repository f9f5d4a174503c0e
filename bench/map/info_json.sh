#!/usr/bin/env bash
# Measures maptool info on maps of few lattices with very many child ids (9.8 M in 10 MB): the time
# and peak memory of --json on a clean one, and of the text and the JSON on one where nearly every
# id closes a cycle, with the number of message lines.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/bench
jobs=${JOBS:-6}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAPVIEW_SANITIZE=OFF -DMAPVIEW_TESTS=OFF >/dev/null
cmake --build "$build" --target make_child_map maptool -j "$jobs"

clean="$build/children.map"
cycles="$build/cycles.map"
[ -f "$clean" ] || "$build/bench/map/make_child_map" "$clean" 300 clean
[ -f "$cycles" ] || "$build/bench/map/make_child_map" "$cycles" 30 cycles

run() {  # label, then the maptool arguments
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$build/time.txt" "$build/tools/maptool" "$@" >/dev/null 2>"$build/err.txt" || true
  read -r seconds kib < <(tail -1 "$build/time.txt")
  printf '%-22s %7.2f s %9d KiB peak %8d message lines\n' "$label" "$seconds" "$kib" \
    "$(wc -l <"$build/err.txt")"
}
run "info --json clean" info --json "$clean"
run "info cycles" info "$cycles"
run "info --json cycles" info --json "$cycles"
