# What the fuzz scripts share, sourced from the top folder with the script's own words: `seconds`
# (the first word, default 60), `targets` (the rest, default every target), `build` (build/fuzz),
# `asan_options` and ConfigureFuzz, which configures that tree for them: clang, libFuzzer, ASan and
# UBSan.
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(load pipeline)
build=build/fuzz
# What the sanitizers are run with: a report's allocation and free stacks are cut at 8 frames
# (the crash's own stack is whole, and a kept input replays in full in the sanitizer tree), for
# recording 30 at every allocation cost the pipeline target some 6 % of its rate.
asan_options=detect_leaks=1:abort_on_error=1:malloc_context_size=8

ConfigureFuzz() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DMAPVIEW_FUZZ=ON -DMAPVIEW_FUZZ_ONLY=ON -DMAPVIEW_SANITIZE=ON >/dev/null
}
