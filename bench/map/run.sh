#!/usr/bin/env bash
# Builds the map benchmarks without sanitizers, makes a large map (MEGABYTES, default 200) and
# measures loading it against a plain fread of the file, and the peak memory of one load.
set -euo pipefail
cd "$(dirname "$0")/../.."

mb=${1:-200}
build=build/bench
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAPVIEW_SANITIZE=OFF -DMAPVIEW_TESTS=OFF >/dev/null
cmake --build "$build" --target make_big_map map_bench load_peak -j "$jobs"

map="$build/big.map"
if [ ! -f "$map" ] || [ "$(stat -c %s "$map")" -lt $((mb << 20)) ]; then
  "$build/bench/map/make_big_map" "$map" "$mb"
fi
cat "$map" >/dev/null  # both readers start from the page cache

MAPVIEW_BIG_MAP="$map" "$build/bench/map/map_bench" --benchmark_min_time=2 \
  --benchmark_out="$build/map_bench.json" --benchmark_out_format=json
"$build/bench/map/load_peak" "$map"

if command -v python3 >/dev/null 2>&1; then
  python3 - "$build/map_bench.json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
for base in ("BM_FreadWhole", "BM_FreadBlocks"):
    for load in ("BM_LoadMap", "BM_LoadMapWithLog"):
        print(f"{load} / {base}: {runs[load] / runs[base]:.2f}")
PY
fi
