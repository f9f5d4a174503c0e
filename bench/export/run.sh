#!/usr/bin/env bash
# Exports a generated map (bench/map/make_big_map, 200 MB by default) in every format from an
# optimised build and sets each beside dd writing the same number of bytes into the same folder:
# the seconds of the whole export and of its writing alone (after the last start-up phase that
# MAPVIEW_PHASES=1 prints), the file's size, the export's peak memory (/usr/bin/time -v) against
# the mesh's, and the writing's speed as a fraction of dd's.
#
# Usage: bench/export/run.sh [MEGABYTES [FOLDER]]; FOLDER (default build/bench/export) holds the
# map and the files, which need several times the map's size in free space. JOBS: build jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."

mb=${1:-200}
work=${2:-build/bench/export}
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAPVIEW_SANITIZE=OFF -DMAPVIEW_TESTS=OFF >/dev/null
cmake --build "$build" --target make_big_map maptool -j "${JOBS:-8}" >/dev/null
mkdir -p "$work"
map=$work/big$mb.map
[ -f "$map" ] || "$build/bench/map/make_big_map" "$map" "$mb" >/dev/null

# The mesh alone: an OBJ export stopped (SIGXFSZ) at its first block written holds the loaded,
# meshed scene and hardly more.
(ulimit -f 64; /usr/bin/time -f "%M" -o "$work/mesh.time" "$build/tools/maptool" export "$map" \
  -o "$work/stop.obj" >/dev/null 2>&1) 2>/dev/null || true
mesh_kb=$(tail -1 "$work/mesh.time")
rm -f "$work"/.stop.obj.* "$work"/stop.*

printf '%-5s %10s %9s %9s %9s %10s %10s %8s %10s %10s\n' format "file MB" "total s" "write s" "dd s" \
  "peak MB" "mesh MB" "÷ dd" "dd+sync s" "÷ dd+sync"
for ext in obj ply glb gltf; do
  out=$work/out.$ext
  rm -f "$work"/out.*
  sync
  # A format that cannot hold the scene (a .glb past 4 GiB) is refused: its message stands in
  # for its line.
  if ! MAPVIEW_PHASES=1 /usr/bin/time -f "%e %M" -o "$work/export.time" \
    "$build/tools/maptool" export "$map" -o "$out" >/dev/null 2>"$work/export.err"; then
    printf '%-5s %s\n' "$ext" "$(grep -v 'phase' "$work/export.err" | head -1)"
    continue
  fi
  read -r total peak_kb < "$work/export.time"
  started=$(grep -o 'at [0-9.]* ms' "$work/export.err" | tail -1 | tr -dc '0-9.')
  bytes=$(cat "$work"/out.* | wc -c)
  write=$(echo "$total - $started / 1000" | bc -l)
  rm -f "$work"/out.*
  sync
  t0=$(date +%s.%N)
  dd if=/dev/zero of="$work/dd.out" bs=1M count=$(( (bytes + 1048575) / 1048576 )) 2>/dev/null
  t1=$(date +%s.%N)
  rm -f "$work/dd.out"
  dd_s=$(echo "$t1 - $t0" | bc -l)
  sync
  t0=$(date +%s.%N)
  dd if=/dev/zero of="$work/dd.out" bs=1M count=$(( (bytes + 1048575) / 1048576 )) conv=fsync 2>/dev/null
  t1=$(date +%s.%N)
  rm -f "$work/dd.out"
  sync_s=$(echo "$t1 - $t0" | bc -l)
  printf '%-5s %10.0f %9.2f %9.2f %9.2f %10.0f %10.0f %8.2f %10.2f %10.2f\n' "$ext" \
    "$(echo "$bytes/1048576" | bc -l)" "$total" "$write" "$dd_s" "$(echo "$peak_kb/1024" | bc -l)" \
    "$(echo "$mesh_kb/1024" | bc -l)" "$(echo "$dd_s / $write" | bc -l)" "$sync_s" \
    "$(echo "$sync_s / $write" | bc -l)"
done
