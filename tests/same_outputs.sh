#!/usr/bin/env bash
# Shows every byte in which two builds of maptool differ: info (text, JSON and the load log),
# mesh, export (every format, y and z up), render (both drawing paths, a second size and camera)
# and the usage texts, on the demo map and on the maps the tests make, sound, damaged and cut
# short, their standard output, standard error and exit status included.
#
#   tests/same_outputs.sh OLD_BUILD NEW_BUILD [WORK_DIR]
#
# Each BUILD is a built tree of this project (e.g. build/release). The maps are written once, by
# NEW_BUILD's own programs (tests/tools/write_test_maps, fuzz/fuzz_seeds, examples/, and
# bench/map/'s generators where they are built), so both builds read the same bytes. WORK_DIR
# (a new folder; a temporary one by default) keeps the maps and both sets of outputs. In the load
# logs each address becomes the order of its first appearance, as addresses differ between any
# two processes. Exit status: 0 byte-identical, 1 differences (listed), 2 usage.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: tests/same_outputs.sh OLD_BUILD NEW_BUILD [WORK_DIR]" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
for build in "$old" "$new"; do
  if [ ! -x "$build/tools/maptool" ]; then
    echo "same_outputs: $build/tools/maptool: not built" >&2
    exit 2
  fi
done
for need in tests/tools/write_test_maps fuzz/fuzz_seeds examples/demo.map; do
  if [ ! -e "$new/$need" ]; then
    echo "same_outputs: $new/$need: not built (configure with the tests on)" >&2
    exit 2
  fi
done
if [ $# -eq 3 ]; then
  work=$(realpath -m "$3")
  if ! mkdir "$work"; then
    echo "same_outputs: $work: must be a new folder" >&2
    exit 2
  fi
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/same_outputs.XXXXXX")
fi

# Each build's program is called "maptool" on its PATH, so that the help texts, which name the
# program as it was called, agree.
for side in old new; do
  mkdir -p "$work/bin/$side"
  build=$old
  [ "$side" = new ] && build=$new
  ln -s "$build/tools/maptool" "$work/bin/$side/maptool"
done

# The maps.
maps=$work/maps
mkdir -p "$maps"
cp "$new/examples/demo.map" "$maps/demo.map"
"$new/tests/tools/write_test_maps" "$maps"
"$new/fuzz/fuzz_seeds" "$work/seeds" 2>/dev/null
for seed in "$work"/seeds/*.map; do mv "$seed" "$maps/seed_$(basename "$seed")"; done
for kept in "$(dirname "$0")"/../fuzz/regressions/*; do
  name=$(basename "$kept")
  [ "$name" = README.md ] || [ ! -f "$kept" ] || cp "$kept" "$maps/regression_$name.map"
done
if [ -x "$new/bench/map/make_child_map" ]; then
  "$new/bench/map/make_child_map" "$maps/children_cycles.map" 3 cycles
  "$new/bench/map/make_big_map" "$maps/big.map" 1
else
  echo "same_outputs: bench/map/ is not built in $new: its generated maps are left out" >&2
fi
for name in demo scene export_nested seed_tree_with_cycle seed_checkerboard; do
  size=$(stat -c %s "$maps/$name.map")
  head -c 20 "$maps/$name.map" >"$maps/${name}_cut_in_header.map"
  head -c $((size * 2 / 3)) "$maps/$name.map" >"$maps/${name}_cut_short.map"
done
: >"$maps/empty.map"
mkdir "$maps/folder.map"

# The runs: one line each, "CASE ARGS...", where MAP stands for the map's path; each runs in a
# folder of its own four levels below WORK_DIR.
per_map=(
  "info info MAP"
  "info_json info MAP --json"
  "info_log info MAP --log load.log"
  "mesh mesh MAP"
  "glb export MAP -o out.glb"
  "gltf export MAP -o out.gltf"
  "obj export MAP -o out.obj"
  "ply export MAP -o out.ply"
  "obj_z export MAP -o out.obj --up z"
  "ply_z export MAP -o out.ply --up z"
  "glb_z export MAP -o out.glb --up z"
  "png render MAP -o out.png"
  "png_immediate render MAP -o out.png --immediate"
  "png_camera render MAP -o out.png --size 160x120 --camera 3,8,30,0.3,-0.2,0.1"
)
once=(
  "usage"
  "help --help"
  "version --version"
  "help_info info --help"
  "help_mesh mesh --help"
  "help_export export --help"
  "help_render render --help"
  "help_bench bench --help"
  "unknown infoo MAP"
  "no_output render MAP"
  "bad_format export MAP -o out.stl"
  "bad_size render MAP -o out.png --size 0x480"
  "bench_frames bench MAP --frames 0"
  "bench_missing bench missing.map"
  "missing info missing.map"
)
jobs=$work/jobs
: >"$jobs"
for side in old new; do
  for path in "$maps"/*.map; do
    name=$(basename "$path" .map)
    for run in "${per_map[@]}"; do echo "$side $name ${run/MAP/../../../../maps/$name.map}"; done
  done
  for run in "${once[@]}"; do echo "$side - ${run/MAP/../../../../maps/demo.map}"; done
done >>"$jobs"

# Runs one line of the list, "SIDE MAP CASE ARGS...", in a folder of its own, which keeps what
# maptool wrote there beside its standard output, standard error and exit status.
run_one() {
  local side=$1 dir=$work/out/$1/$2/$3
  shift 3
  mkdir -p "$dir"
  cd "$dir"
  local status=0
  PATH="$work/bin/$side:$PATH" timeout 300 maptool "$@" >=stdout 2>=stderr || status=$?
  echo "$status" >=status
  if [ -f load.log ]; then
    awk '{
      line = $0; done = "";
      while (match(line, /(^| )(latl|latl->next|latl->data|latl->data->tlat)=[1-9][0-9]*/)) {
        token = substr(line, RSTART, RLENGTH); eq = index(token, "=");
        address = substr(token, eq + 1);
        if (!(address in seen)) seen[address] = ++count;
        done = done substr(line, 1, RSTART - 1) substr(token, 1, eq) "@" seen[address];
        line = substr(line, RSTART + RLENGTH);
      }
      print done line;
    }' load.log >load.log.tmp && mv load.log.tmp load.log
  fi
}
export -f run_one
export work

echo "same_outputs: $(wc -l <"$jobs") runs of maptool over $(ls "$maps" | wc -l) maps in $work" >&2
xargs -P "${MAPVIEW_JOBS:-8}" -L 1 bash -c 'run_one "$@"' run_one <"$jobs"

# What differs.
differ=0
if ! cmp -s "$old/examples/demo.map" "$new/examples/demo.map"; then
  echo "DIFFERS: the demo map each build writes (examples/demo.map)"
  differ=1
fi
while IFS= read -r line; do
  differ=1
  echo "DIFFERS: $line"
  if [[ $line =~ ^Files\ (.*)\ and\ (.*)\ differ$ ]]; then
    a=${BASH_REMATCH[1]}
    b=${BASH_REMATCH[2]}
    if grep -Iq . "$a" 2>/dev/null || [ ! -s "$a" ]; then
      diff -u "$a" "$b" | head -n 12 | sed 's/^/    /' || true
    else
      cmp "$a" "$b" | sed 's/^/    /' || true
    fi
  fi
done < <(diff -r -q "$work/out/old" "$work/out/new" || true)
# A comparison of runs that all failed the same way would prove nothing.
for side in old new; do
  for run in info mesh obj png; do
    if [ "$(cat "$work/out/$side/demo/$run/=status")" != 0 ]; then
      echo "same_outputs: the $side build's $run of the demo map failed:" >&2
      cat "$work/out/$side/demo/$run/=stderr" >&2
      exit 2
    fi
  done
done
if [ "$differ" = 0 ]; then
  tally=$(cat "$work"/out/new/*/*/=status | sort -n | uniq -c |
    awk '{ printf "%s%d exit %d", (NR > 1 ? ", " : ""), $1, $2 }')
  echo "same_outputs: byte-identical: $(find "$work/out/new" -type f | wc -l) files from" \
    "$(($(wc -l <"$jobs") / 2)) runs on each side ($tally)"
fi
exit "$differ"
