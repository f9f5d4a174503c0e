#!/usr/bin/env bash
# Installs what is missing (the glTF validator too), builds everything with AddressSanitizer and
# UBSan, cross-builds the Windows programs, fuzzes each target for half a minute, then runs every
# test (the Windows ones under Wine); then builds the optimised tree, where no warning may appear,
# and runs the tests once more there. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/deps.sh scripts/packages-test.txt
scripts/gltf-validator.sh build/test

jobs=$(nproc)

# The Windows programs and their unit tests, run under Wine by the tests below. Only a machine
# that cannot install the cross toolchain or Wine goes without them.
windows_dir=""
if scripts/deps.sh scripts/packages-windows.txt && scripts/deps.sh scripts/packages-wine.txt; then
  MAPVIEW_WINDOWS_TESTS=ON MAPVIEW_JOBS="$jobs" scripts/build-windows.sh
  windows_dir="$PWD/build/windows"
else
  echo "mapview: SKIPPING the Windows tests: the MinGW-w64 cross toolchain or Wine cannot be installed here" >&2
fi

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAPVIEW_SANITIZE=ON \
  -DMAPVIEW_WINDOWS_DIR="$windows_dir"
cmake --build build/test -j "$jobs"

fuzz/run.sh "${MAPVIEW_FUZZ_SECONDS:-60}"

MAPVIEW_REQUIRE_GLTF_VALIDATOR=1 ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600

# The optimised build users get, with warnings as errors. Its tests also cover what the sanitized
# tree cannot run: AddressSanitizer does not start under an address-space limit, which the
# out-of-memory tests set.
scripts/gltf-validator.sh build/release
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build/release -j "$jobs"
MAPVIEW_REQUIRE_GLTF_VALIDATOR=1 ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600
