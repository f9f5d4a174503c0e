#!/usr/bin/env bash
# Builds the programs without their tests, makes the Debian package and installs it with apt, as
# root or through sudo: what a user who only wants the programs runs. Removed again with
# `apt-get remove mapview`.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAPVIEW_TESTS=OFF -DMAPVIEW_BENCH=OFF
cmake --build "$build"
rm -f "$build"/mapview_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/mapview_*.deb)
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get install -y "./${debs[0]}"
echo "mapview: installed; try: mapview /usr/share/mapview/demo.map" >&2
