#!/usr/bin/env bash
# Builds the loader's fuzz target with clang (libFuzzer, ASan, UBSan) in build/fuzz, writes its
# seed corpus with our map writer and fuzzes for SECONDS (default 60). Exits non-zero on any
# crash, hang, leak or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build/fuzz
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMAPVIEW_FUZZ=ON -DMAPVIEW_FUZZ_ONLY=ON -DMAPVIEW_SANITIZE=ON >/dev/null
cmake --build "$build" --target fuzz_load fuzz_seeds -j "$jobs"

rm -rf "$build/seeds"
mkdir -p "$build/seeds" "$build/corpus" "$build/artifacts"
"$build/fuzz/fuzz_seeds" "$build/seeds"

out="$build/fuzz.log"
set +e
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$build/fuzz/fuzz_load" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=16384 -dict=fuzz/map.dict -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
  "$build/corpus" "$build/seeds" >"$out" 2>&1
rc=$?
set -e
tail -n 20 "$out"
if [ "$rc" -ne 0 ] || grep -qE "runtime error|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|SUMMARY: |ERROR: libFuzzer" "$out"; then
  echo "fuzz: the map loader failed under the fuzzer (status $rc); see $out and $build/artifacts/" >&2
  exit 1
fi
echo "fuzz: no crash, hang or sanitizer report in ${seconds}s" >&2
