#!/usr/bin/env bash
# Makes the README's pictures in docs/ from the built programs:
#   docs/viewer.png   the viewer's first frame of the demo map, by maptool render
#   docs/export.png   the demo map's .glb export as another program draws it (f3d, offscreen
#                     under Xvfb)
#   docs/scaling.png  the first picture's time against the map's size, plotted by gnuplot from the
#                     scale table in README.md, so a new table needs only a rerun
# MAPVIEW_DOCS_RENDER replaces the viewer picture's look options ("--light studio --edges
# --samples 8 --background gradient" by default); MAPVIEW_DOCS_BUILD names the build tree
# (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/deps.sh scripts/packages-docs.txt
build=${MAPVIEW_DOCS_BUILD:-build/release}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target maptool demo_map
maptool=$build/tools/maptool
demo=$build/examples/demo.map
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The viewer: from above the front left corner, the whole map framed, in the studio light.
# shellcheck disable=SC2086  # the options are words
"$maptool" render "$demo" -q --fit --size 960x540 --camera 0,0,0,0.45,0.6,0 \
  ${MAPVIEW_DOCS_RENDER:---light studio --edges --samples 8 --background gradient} -o docs/viewer.png

# The export in another program: f3d draws the .glb with its cell edges over its grid.
"$maptool" export "$demo" -q -o "$work/demo.glb"
xvfb-run -a -s "-screen 0 1280x1024x24" f3d --output "$work/export.png" --resolution 960,540 \
  --camera-azimuth-angle 30 --camera-elevation-angle 25 --grid --edges "$work/demo.glb"
# Without metadata, so that an unchanged picture leaves the file's bytes as they were.
convert "$work/export.png" -strip docs/export.png

# The scale table's rows: size in MB, millions of triangles, then the lowest and highest seconds of render's first
# picture and of the viewer's (columns 4 and 11, "1.21–1.47 s").
awk -F'|' '
  $2 ~ /^ [0-9]+ MB $/ {
    split($2, mb, " "); split($3, tri, " ")
    printf "%s %s", mb[1], tri[1]
    split("5 12", cols, " ")
    for (i = 1; i <= 2; i++) {
      v = $(cols[i]); gsub(/ s|ms| /, "", v); split(v, r, "–")
      printf " %s %s", r[1], r[2]
    }
    printf "\n"
  }' README.md >"$work/scale.dat"
[ -s "$work/scale.dat" ] || { echo "docs-pictures: no scale table found in README.md" >&2; exit 1; }
gnuplot <<EOT
set terminal pngcairo size 800,450 font "DejaVu Sans,11"
set output "docs/scaling.png"
set title "First picture against map size (lowest to highest of four runs)"
set xlabel "map file (millions of triangles drawn)"
set ylabel "seconds to the first picture"
set logscale xy
set xrange [7:280]
set grid
set key top left
plot "$work/scale.dat" \
       using 1:((\$3+\$4)/2):3:4:xtic(sprintf("%d MB (%s M)", \$1, strcol(2))) \
       with yerrorlines lw 2 pt 7 title "maptool render", \
     "" using 1:((\$5+\$6)/2):5:6 with yerrorlines lw 2 pt 5 title "mapview, first frame shown"
EOT
echo "docs-pictures: wrote docs/viewer.png, docs/export.png and docs/scaling.png" >&2
