#!/usr/bin/env bash
# Installs what is missing, builds the viewer, and opens it on the bundled demo map. Where there is
# no display it says so and writes the demo's first frame to a PNG instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

build=build/demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAPVIEW_TESTS=OFF -DMAPVIEW_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target mapview maptool demo_map

map="$build/examples/demo.map"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "mapview: opening $map (arrows turn, E/D/S/F move, R/W up and down, Escape quits)"
  exec "$build/app/mapview" "$map"
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "mapview: no display (DISPLAY is not set), so the viewer cannot open a window." >&2
else
  echo "mapview: no display (cannot open display $DISPLAY), so the viewer cannot open a window." >&2
fi
png="$build/demo.png"
"$build/tools/maptool" render "$map" -o "$png"
echo "mapview: wrote the demo's first frame, as the viewer would show it, to $(pwd)/$png" >&2
