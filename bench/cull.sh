#!/usr/bin/env bash
# What culling buys, against its anchors, in one run: for each map size in megabytes (default 10 50)
# makes a map with bench/map/make_big_map and prints, side by side, the first frame of `maptool
# render` (MAPVIEW_PHASES=1: finding what is visible + drawing it) culled and with --no-cull, the
# turning and moving frames of `maptool bench` culled and with --no-cull, the driver's one static
# glDrawArrays of every triangle (bench/render/static_draw on the map's PLY export, same offscreen
# context and size), and f3d (Debian's) on the map's .glb export beside `render --fit` (time to the
# picture and peak memory of each), with the ratios. Every pair of runs alternates ROUNDS times
# (default 2) and the median is taken; the pictures of the culled and unculled render are compared.
#
# Runs of maps of 50 MB and more, and f3d on their exports, each go under
# `flock /tmp/mapview-bigmem.lock` so that only one such run is on the machine at a time.
# Environment: JOBS (build jobs, default 8), ROUNDS, FRAMES (bench frames, default 10),
# CULL_KEEP=1 keeps the maps and exports in build/bench for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
jobs=${JOBS:-8}
rounds=${ROUNDS:-2}
frames=${FRAMES:-10}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 50)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAPVIEW_SANITIZE=OFF -DMAPVIEW_TESTS=OFF >/dev/null
cmake --build "$build" --target make_big_map maptool static_draw -j "$jobs" >/dev/null
maptool=$build/tools/maptool

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs its arguments, under the shared lock for memory-heavy runs when $big is set.
big=""
run() { if [ -n "$big" ]; then flock /tmp/mapview-bigmem.lock "$@"; else "$@"; fi; }
# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
# The own time of phase NAME in the stderr file $1.
phase() { sed -n "s/^[a-z]*: phase $2[^:]*: \([0-9.]*\) ms.*/\1/p" "$1" | head -1 | grep . || echo 0; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
# Wall seconds and peak GB of the last /usr/bin/time -f "%e %M" file $1.
wall() { cut -d' ' -f1 "$1"; }
peak() { printf '%.2f' "$(echo "$(cut -d' ' -f2 "$1") / 1048576" | bc -l)"; }

rows=()
for mb in "${sizes[@]}"; do
  big=$([ "$mb" -ge 50 ] && echo 1 || true)
  map="$build/scale-$mb.map"
  [ -f "$map" ] || "$build/bench/map/make_big_map" "$map" "$mb" >/dev/null 2>&1
  ply="$build/scale-$mb.ply"
  glb="$build/scale-$mb.glb"
  [ -f "$ply" ] || run "$maptool" export "$map" -o "$ply" >/dev/null
  [ -f "$glb" ] || run "$maptool" export "$map" -o "$glb" >/dev/null

  first=() first_nc=() turn=() turn_nc=() move=() move_nc=() st_first=() st_turn=()
  fit=() fit_gb=() f3d=() f3d_gb=() drawn=""
  for _ in $(seq "$rounds"); do
    for flag in "" --no-cull; do
      MAPVIEW_PHASES=1 run "$maptool" render "$map" -o "$work/r$flag.png" $flag 2>"$work/err"
      ms=$(echo "$(phase "$work/err" visible) + $(phase "$work/err" "first frame")" | bc -l)
      run "$maptool" bench "$map" --frames "$frames" $flag >"$work/bench" 2>/dev/null
      t=$(sed -n 's/^turning: \([0-9.]*\) ms.*/\1/p' "$work/bench")
      m=$(sed -n 's/^moving: \([0-9.]*\) ms.*/\1/p' "$work/bench")
      if [ -z "$flag" ]; then
        first+=("$ms") turn+=("$t") move+=("$m")
        drawn=$(sed -n 's/^drawn after culling: //p' "$work/bench")
      else
        first_nc+=("$ms") turn_nc+=("$t") move_nc+=("$m")
      fi
    done
    cmp -s "$work/r.png" "$work/r--no-cull.png" || echo "cull.sh: $map: the culled picture differs from --no-cull" >&2
    run "$build/bench/render/static_draw" "$ply" "$frames" >"$work/static"
    st_first+=("$(sed -n 's/.*first draw \([0-9.]*\) ms.*/\1/p' "$work/static")")
    st_turn+=("$(sed -n 's/.*then \([0-9.]*\) ms a frame.*/\1/p' "$work/static")")
    run /usr/bin/time -f "%e %M" -o "$work/fit.time" "$maptool" render "$map" --fit -o "$work/fit.png" 2>/dev/null
    fit+=("$(wall "$work/fit.time")") fit_gb+=("$(peak "$work/fit.time")")
    if command -v f3d >/dev/null; then
      run /usr/bin/time -f "%e %M" -o "$work/f3d.time" xvfb-run -a -s "-screen 0 1024x768x24" \
        f3d --output "$work/f3d.png" --resolution 640,480 "$glb" >/dev/null 2>&1 || true
      f3d+=("$(wall "$work/f3d.time")") f3d_gb+=("$(peak "$work/f3d.time")")
    fi
  done
  F=$(median "${first[@]}") FN=$(median "${first_nc[@]}") T=$(median "${turn[@]}") TN=$(median "${turn_nc[@]}")
  M=$(median "${move[@]}") MN=$(median "${move_nc[@]}") SF=$(median "${st_first[@]}") ST=$(median "${st_turn[@]}")
  R=$(median "${fit[@]}") RG=$(median "${fit_gb[@]}")
  if [ ${#f3d[@]} -gt 0 ]; then
    X=$(median "${f3d[@]}") XG=$(median "${f3d_gb[@]}")
    f3dcell="$X s, $XG GB ($(ratio "$X" "$R")×, $(ratio "$XG" "$RG")×)"
  else
    f3dcell="-"
  fi
  rows+=("| $mb MB | $F / $FN ms = **$(ratio "$F" "$FN")×** | $(ratio "$F" "$SF")× of $SF ms | $T / $TN ms = **$(ratio "$T" "$TN")×** | $(ratio "$T" "$ST")× of $ST ms | $M / $MN ms = $(ratio "$M" "$MN")× | $R s, $RG GB | $f3dcell | $drawn |")
done

echo "| map | first frame culled / --no-cull | ÷ static draw | turning culled / --no-cull | ÷ static draw | moving culled / --no-cull | render --fit | f3d (÷ render --fit) | drawn after culling |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo "medians of $rounds rounds, $frames frames each; load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
