#!/usr/bin/env bash
# How the first picture scales with the map: for each size in megabytes (default 10 50) makes a map
# with bench/map/make_big_map, reads it once straight from the disk, then runs `maptool render` and
# the viewer (under an Xvfb of its own) to their first picture, and prints one table: the time to
# the first picture and the peak memory of each (the viewer's also once it has made the buffers of
# what lay outside the first view), as ratios to that first read and per triangle drawn, the cores
# busy while rendering, and each start-up phase (MAPVIEW_PHASES=1).
#
# The first read is `dd iflag=direct`, which bypasses the page cache that dropping caches would
# empty (not permitted inside this workplace). Environment: JOBS (build jobs, default 8),
# MAPVIEW_THREADS (passed on), SCALE_KEEP=1 keeps the maps for the next run (the default).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
jobs=${JOBS:-8}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 50)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAPVIEW_SANITIZE=OFF -DMAPVIEW_TESTS=OFF >/dev/null
cmake --build "$build" --target make_big_map maptool mapview -j "$jobs" >/dev/null

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Seconds, with nanoseconds, of the monotonic clock's wall time.
now() { date +%s.%N; }

# The value of phase NAME (its own time in ms) in the stderr file $1; "-" when absent.
phase() { sed -n "s/^[a-z]*: phase $2[^:]*: \([0-9.]*\) ms.*/\1/p" "$1" | head -1 | grep . || echo -; }
# When phase NAME ended, in ms since the process started.
phase_at() { sed -n "s/^[a-z]*: phase $2[^:]*: .*(at \([0-9.]*\) ms)/\1/p" "$1" | head -1 | grep . || echo -; }

display=""
start_xvfb() {
  Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp 8>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  display=":$(head -1 "$work/display")"
}
start_xvfb

rows=()
for mb in "${sizes[@]}"; do
  map="$build/scale-$mb.map"
  [ -f "$map" ] || "$build/bench/map/make_big_map" "$map" "$mb" >/dev/null
  bytes=$(stat -c %s "$map")

  t0=$(now)
  if ! dd if="$map" of=/dev/null bs=4M iflag=direct status=none 2>/dev/null; then
    echo "scale.sh: $map: no direct read on this file system; timing a cached read" >&2
    cat "$map" >/dev/null
  fi
  t1=$(now)
  read_s=$(echo "$t1 - $t0" | bc -l)

  # maptool render: wall time, peak resident memory, cores busy.
  err="$work/render.err"
  MAPVIEW_PHASES=1 /usr/bin/time -f "%e %M %U %S" -o "$work/render.time" \
    "$build/tools/maptool" render "$map" -o "$work/first.png" 2>"$err" || true
  read -r r_wall r_kb r_user r_sys <"$work/render.time"
  tris=$(sed -n 's/.*phase count (\([0-9]*\) triangles drawn).*/\1/p' "$err" | head -1)
  tris=${tris:-0}

  # The viewer: until its first frame is presented, then its peak so far; then until it has made
  # the buffers of what lay outside the first view, then its peak once more; then it is ended.
  verr="$work/viewer.err"
  (cd "$work" && DISPLAY="$display" MAPVIEW_PHASES=1 exec "$OLDPWD/$build/app/mapview" "$OLDPWD/$map") \
    2>"$verr" >/dev/null &
  vpid=$!
  v_kb=-
  v_all_kb=-
  hwm() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$vpid/status" 2>/dev/null || echo -; }
  for _ in $(seq 2400); do
    if [ "$v_kb" = - ] && grep -q "phase first frame" "$verr" 2>/dev/null; then
      v_kb=$(hwm)
    fi
    if [ "$v_kb" != - ] && grep -q "phase all buffers" "$verr" 2>/dev/null; then
      v_all_kb=$(hwm)
      break
    fi
    kill -0 "$vpid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$vpid" 2>/dev/null || true
  wait "$vpid" 2>/dev/null || true
  v_ms=$(phase_at "$verr" "first frame")

  ratio() { [ "$1" = - ] && echo - || printf '%.0f' "$(echo "$1 / $read_s" | bc -l)"; }
  per_tri() { [ "$1" = - ] || [ "$tris" = 0 ] && echo - || printf '%.0f' "$(echo "$1 * 1024 / $tris" | bc -l)"; }
  cores=$(printf '%.1f' "$(echo "($r_user + $r_sys) / $r_wall" | bc -l)")
  v_s=$([ "$v_ms" = - ] && echo - || echo "$v_ms / 1000" | bc -l)
  gb() { [ "$1" = - ] && echo - || printf '%.2f' "$(echo "$1 / 1048576" | bc -l)"; }
  rows+=("$(printf '| %s | %.1f M | %.0f ms | %.2f s | %s× | %.2f GB | %s | %s | %s | %s | %s | %s | %s | %s s | %s× | %s GB | %s | %s GB | %s |' \
    "$mb MB" "$(echo "$tris / 1000000" | bc -l)" "$(echo "$read_s * 1000" | bc -l)" \
    "$r_wall" "$(ratio "$r_wall")" "$(echo "$r_kb / 1048576" | bc -l)" "$(per_tri "$r_kb")" "$cores" \
    "$(phase "$err" load)" "$(phase "$err" count)" "$(phase "$err" mesh)" "$(phase "$err" upload)" \
    "$(phase "$err" "first frame")" \
    "$([ "$v_s" = - ] && echo - || printf '%.2f' "$v_s")" "$([ "$v_s" = - ] && echo - || ratio "$v_s")" \
    "$(gb "$v_kb")" "$(per_tri "$v_kb")" "$(gb "$v_all_kb")" "$(per_tri "$v_all_kb")")")
  grep -v "phase" "$err" "$verr" >&2 || true
done

echo "| map | triangles | first read | render | ÷ read | render peak | B/triangle | cores busy | load ms | count ms | mesh ms | upload ms | first frame ms | viewer | ÷ read | viewer peak | B/triangle | all buffers' peak | B/triangle |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo "load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores; threads: ${MAPVIEW_THREADS:-all}"
