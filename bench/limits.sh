#!/bin/bash
# What render, bench and the viewer do under every address-space limit from LOW to HIGH MB (200 to
# 6000 in steps of 100 by default), on a generated 10 MB map and on a 10 MB map whose 76
# checkerboard lattices the root lists 8 times each, with MAPVIEW_THREADS 1, 2 and unset and
# LP_NUM_THREADS 1 and 15. Each run must give a picture (bench: its timings; the viewer: a window
# that ends with 27 on Escape), or one line "... needs N MiB, has M MiB" with N > M and exit 1.
# Prints one line per command, map and thread setting: the limits that drew, those refused, and
# in full every run that did neither.
#
#   bench/limits.sh BUILD_DIR [WORK_DIR]     (a Release tree; LIMITS="a b c" to pick limits,
#                                             MAPS="shared8" and CMDS="render view" to pick
#                                             rows, JOBS=N runs at once, 3 by default)
#
# A run of the shared map above 3000 MB may hold gigabytes: one such run at a time, each holding
# the lock file BIGMEM_LOCK (default WORK_DIR/heavy) while it runs, so that other work on the
# machine can take its turn between runs.
set -u
build=$(cd "${1:?usage: bench/limits.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-$(mktemp -d /tmp/limits.XXXXXX)}
mkdir -p "$work/runs"
work=$(cd "$work" && pwd)
maptool=$build/tools/maptool
mapview=$build/app/mapview
jobs=${JOBS:-3}
limits=${LIMITS:-$(seq 200 100 6000)}
maps=${MAPS:-big10 shared8}
cmds=${CMDS:-render bench view}
bigmem=${BIGMEM_LOCK:-$work/heavy}

case " $maps " in *" big10 "*)
  [ -f "$work/big10.map" ] || "$build/bench/map/make_big_map" "$work/big10.map" 10 2>/dev/null ;;
esac
case " $maps " in *" shared8 "*)
  [ -f "$work/shared8.map" ] || "$build/bench/map/make_shared_map" "$work/shared8.map" 76 8 \
    2>/dev/null ;;
esac

# One Xvfb for each run at once: keys go to the window under the pointer.
xpids=()
for ((d = 0; d < jobs; d++)); do
  Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp 8>"$work/display.$d" >/dev/null 2>&1 &
  xpids+=($!)
done
trap 'kill "${xpids[@]}" 2>/dev/null' EXIT
for ((d = 0; d < jobs; d++)); do
  for _ in $(seq 50); do [ -s "$work/display.$d" ] && break; sleep 0.1; done
done

# run CMD MAP MT LP LIMIT: one run, its outcome as one line "CMD MAP MT LP LIMIT OUTCOME".
run() {
  local cmd=$1 map=$2 mt=$3 lp=$4 mb=$5
  local name="$cmd.$map.$mt.$lp.$mb" env=(env -u MAPVIEW_THREADS -u LP_NUM_THREADS)
  local log="$work/runs/$name"
  [ "$mt" != - ] && env+=(MAPVIEW_THREADS=$mt)
  env+=(LP_NUM_THREADS=$lp)
  local limit=(prlimit --as=$((mb << 20)))
  # The largest runs take gigabytes each: one at a time (two at once beside other work have
  # filled the machine's memory and met the kernel's OOM killer).
  local heavy=""
  if [ "$map" = shared8 ] && [ "$mb" -gt 3000 ]; then
    exec {heavy}>>"$bigmem"
    flock $heavy
  fi
  local status out="" start=$SECONDS
  case $cmd in
    render)
      rm -f "$log.png"
      timeout 300 "${env[@]}" "${limit[@]}" "$maptool" render "$work/$map.map" -o "$log.png" \
        --size 256x256 --fit >"$log.out" 2>"$log.err"
      status=$?
      [ $status = 0 ] && [ -s "$log.png" ] && [ ! -s "$log.err" ] && out=picture
      rm -f "$log.png" ;;
    bench)
      timeout 300 "${env[@]}" "${limit[@]}" "$maptool" bench "$work/$map.map" --frames 1 \
        >"$log.out" 2>"$log.err"
      status=$?
      [ $status = 0 ] && grep -q '^turning:' "$log.out" && [ ! -s "$log.err" ] && out=timings ;;
    view)
      local d lock
      for d in $(seq 0 $((jobs - 1))) ; do
        exec {lock}>"$work/display.$d.lock"
        flock -n $lock && break
        exec {lock}>&-
      done
      local display=:$(cat "$work/display.$d")
      DISPLAY=$display MAPVIEW_PHASES=1 timeout 300 "${env[@]}" "${limit[@]}" "$mapview" \
        "$work/$map.map" >"$log.out" 2>"$log.all" &
      local pid=$!
      touch "$log.all"
      while kill -0 $pid 2>/dev/null && ! grep -q 'phase all buffers' "$log.all"; do sleep 0.2; done
      kill -0 $pid 2>/dev/null && DISPLAY=$display xdotool mousemove 200 200 key Escape
      wait $pid
      status=$?
      exec {lock}>&-
      grep -v ': phase ' "$log.all" >"$log.err"
      [ $status = 27 ] && [ ! -s "$log.err" ] && out=window ;;
  esac
  [ -n "$heavy" ] && exec {heavy}>&-
  if [ -z "$out" ]; then
    local line n m
    line=$(cat "$log.err")
    if [ $status = 1 ] && [ "$(wc -l <"$log.err")" = 1 ] &&
       [[ $line =~ needs\ ([0-9]+)\ MiB,\ has\ ([0-9]+)\ MiB$ ]]; then
      n=${BASH_REMATCH[1]} m=${BASH_REMATCH[2]}
      [ "$n" -gt "$m" ] && out="refused $n"
    fi
    [ -z "$out" ] && out="FAILED status $status: $(head -c 300 "$log.err" | tr '\n' '|')"
  fi
  echo "$cmd $map $mt $lp $mb $out ($((SECONDS - start)) s)"
}
export -f run
export work maptool mapview jobs bigmem

for map in $maps; do
  for cmd in $cmds; do
    for mt in 1 2 -; do
      for lp in 1 15; do
        for mb in $limits; do echo "$cmd $map $mt $lp $mb"; done
      done
    done
  done
done | xargs -P "$jobs" -L 1 bash -c 'run "$@"' _ >"$work/results"

# One line per setting: the limits in runs of the same outcome (the results file also gives each
# run's seconds).
echo "command  map      MAPVIEW_THREADS LP_NUM_THREADS  outcome by limit (MB)"
sort -k1,1 -k2,2 -k3,3 -k4,4n -k5,5n "$work/results" | awk '
  function flush() { if (from != "") line = line sprintf(" %s%s: %s;", from, (to != from ? "-" to : ""), what) }
  { key = sprintf("%-8s %-8s %-15s %-15s", $1, $2, ($3 == "-" ? "unset" : $3), $4)
    kind = ($6 == "refused" ? "refused" : ($6 == "FAILED" ? "FAILED" : $6))
    if (key != last) { flush(); if (last != "") print last " " line; last = key; line = ""; from = "" }
    if (from != "" && kind == what && kind != "FAILED") { to = $5; next }
    flush(); from = $5; to = $5; what = kind }
  END { flush(); print last " " line }'
echo
echo "runs that neither drew nor said what they need and have:"
grep ' FAILED ' "$work/results" || echo "none"
echo
echo "figures of the refusals (MiB needed), by setting: $work/results"
