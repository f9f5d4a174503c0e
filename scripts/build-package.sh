#!/usr/bin/env bash
# Builds the programs without their tests or benchmarks and makes the Debian package in
# build/package, installing what building needs first; prints the package's path. Used by
# scripts/install.sh and scripts/release.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh >&2
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAPVIEW_TESTS=OFF -DMAPVIEW_BENCH=OFF >&2
cmake --build "$build" >&2
rm -f "$build"/mapview_*.deb
(cd "$build" && cpack -G DEB) >&2
debs=("$build"/mapview_*.deb)
echo "${debs[0]}"
