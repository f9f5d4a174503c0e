#!/usr/bin/env bash
# Seconds a GB that loading spends passing over a long entity by its markers: a sound map whose one
# entity is GB gigabytes (default 2) of a hole, of written zeros or of random bytes, loaded by
# `maptool info`, from the page cache and (where the cache of one file can be dropped) from the
# disk, beside `cat` of the same file. OLD_MAPTOOL=PATH times another maptool as well.
set -euo pipefail
cd "$(dirname "$0")/../.."

gb=${1:-2}
build=build/bench
jobs=${JOBS:-8}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAPVIEW_SANITIZE=OFF -DMAPVIEW_TESTS=OFF >/dev/null
cmake --build "$build" --target make_padded_map maptool -j "$jobs" >/dev/null

seconds() {  # the wall time of a command, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
drop() { dd if="$1" iflag=nocache count=0 status=none 2>/dev/null || true; }

tools=("$build/tools/maptool")
[ -n "${OLD_MAPTOOL:-}" ] && tools+=("$OLD_MAPTOOL")
printf '%-6s %-8s %-40s %10s\n' fill cache program "s a GB"
for fill in hole zeros bytes; do
  map="$build/padded-$fill.map"
  "$build/bench/map/make_padded_map" "$map" $((gb * 1024)) "$fill"
  for cache in warm cold; do
    for tool in cat "${tools[@]}"; do
      if [ "$cache" = warm ]; then cat "$map" >/dev/null; else drop "$map"; fi
      if [ "$tool" = cat ]; then t=$(seconds cat "$map"); else t=$(seconds "$tool" info "$map"); fi
      printf '%-6s %-8s %-40s %10.3f\n' "$fill" "$cache" "$tool" "$(echo "$t / $gb" | bc -l)"
    done
  done
  rm -f "$map"
done
