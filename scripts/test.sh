#!/usr/bin/env bash
# Installs what is missing (the glTF validator too), builds everything with AddressSanitizer and
# UBSan, fuzzes each target for half a minute, then runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/gltf-validator.sh build/test

jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAPVIEW_SANITIZE=ON
cmake --build build/test -j "$jobs"

fuzz/run.sh "${MAPVIEW_FUZZ_SECONDS:-60}"

MAPVIEW_REQUIRE_GLTF_VALIDATOR=1 ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600
