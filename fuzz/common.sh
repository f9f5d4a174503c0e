# What the fuzz scripts share, sourced from the top folder with the script's own words: `seconds`
# (the first word, default 60), `targets` (the rest, default every target), `build` (build/fuzz)
# and ConfigureFuzz, which configures that tree for them: clang, libFuzzer, ASan and UBSan.
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(load pipeline)
build=build/fuzz

ConfigureFuzz() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DMAPVIEW_FUZZ=ON -DMAPVIEW_FUZZ_ONLY=ON -DMAPVIEW_SANITIZE=ON >/dev/null
}
