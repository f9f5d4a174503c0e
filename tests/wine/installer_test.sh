#!/usr/bin/env bash
# Both Windows installers under Wine, in a fresh prefix of their own: each installed silently (/S),
# for every user and for the user alone (/CurrentUser); the files,
# Start Menu entry, registry keys and PATH entry it made looked at, the programs' icon and version
# resources listed, a map opened through the association as a double-click opens it, then a silent
# uninstall, after which the registry trees it wrote and the prefix's files are as they were.
# Usage: installer_test.sh WINDOWS_DIR (build/windows of scripts/build-windows.sh);
# MAPVIEW_INSTALLERS="win32:all ..." picks the runs (BITS:SCOPE, all four by default). Runs under an X
# display (the viewer opens its window).
set -euo pipefail
export LC_ALL=C
windows=$1
version=$(cat "$windows/version")
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

/usr/lib/wine/wine64 wineboot -i >"$work/wineboot.log" 2>&1 && "$wineserver" -w ||
  { cat "$work/wineboot.log" >&2; echo "FAIL: no Wine prefix" >&2; exit 1; }
drive=$WINEPREFIX/drive_c
# Wine names the profile after the login.
user=${USER:-$(id -un)}

# The registry trees an install writes to, each in both views, as text.
trees=('HKLM\Software\Classes' 'HKCU\Software\Classes' 'HKCU\Environment'
  'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
  'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
  'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall')
snapshot() {
  local out=$1 i=0 tree view
  : >"$out"
  for tree in "${trees[@]}"; do
    for view in 32 64; do
      i=$((i + 1))
      wine reg export "$tree" "C:\\snap$i.reg" /reg:$view /y >/dev/null 2>&1 || true
      { echo "== $tree ($view)"; iconv -f UTF-16LE -t UTF-8 "$drive/snap$i.reg" 2>/dev/null | tr -d '\r' || true; } >>"$out"
      rm -f "$drive/snap$i.reg"
    done
  done
  (cd "$drive" && find . -path ./windows -prune -o -path './users/*/Temp' -prune -o -print | sort) >"$out.files"
}

# The value of NAME (empty: the default one) of KEY in the view, or nothing.
reg_value() {
  local key=$1 name=$2 view=$3 line
  if [ -z "$name" ]; then
    line=$(wine reg query "$key" /ve /reg:$view 2>/dev/null | tr -d '\r' | grep -m1 'REG_' || true)
  else
    line=$(wine reg query "$key" /v "$name" /reg:$view 2>/dev/null | tr -d '\r' | grep -m1 'REG_' || true)
  fi
  sed -n 's/^ *[^ ].*  *REG_[A-Z_]*  *//p' <<<"$line"
}

# Installs BITS for SCOPE (all or user), checks it and uninstalls it.
try_installer() {
  local bits=$1 scope=$2 view dir root wdir switches=()
  local setup=$windows/mapview-$version-$bits-setup.exe
  [ -f "$setup" ] || { fail "no installer $setup"; return; }
  case $bits in win64) view=64 ;; *) view=32 ;; esac
  if [ "$scope" = all ]; then
    root=HKLM
    case $bits in win64) wdir='C:\Program Files\mapview' ;; *) wdir='C:\Program Files (x86)\mapview' ;; esac
  else
    root=HKCU
    switches=(/CurrentUser)
    wdir="C:\\users\\$user\\AppData\\Local\\Programs\\mapview"
  fi
  dir=$drive/${wdir#C:\\}
  dir=${dir//\\//}
  local what="$bits for $scope"
  snapshot "$work/before"
  wine "$setup" /S "${switches[@]}" || fail "$what: the silent install failed"
  "$wineserver" -w

  for f in mapview.exe maptool.exe demo.map README.txt uninstall.exe; do
    [ -f "$dir/$f" ] || fail "$what: no $dir/$f"
  done
  for exe in mapview maptool; do
    local resources
    resources=$(wrestool -l "$dir/$exe.exe" 2>&1)
    grep -q "type=group_icon" <<<"$resources" || fail "$what: $exe.exe has no icon"
    grep -q "type=version" <<<"$resources" || fail "$what: $exe.exe has no version information"
  done
  local menu=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs
  [ "$scope" = user ] && menu=$drive/users/$user/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs
  [ -f "$menu/Map Viewer.lnk" ] || fail "$what: no Start Menu entry in $menu"

  local classes="$root\\Software\\Classes" uninst="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\mapview"
  while IFS='|' read -r key name want; do
    got=$(reg_value "$key" "$name" "$view")
    [ "$got" = "$want" ] || fail "$what: $key ${name:-(default)} is '$got', want '$want'"
  done <<EOT
$classes\\.map||mapview.map
$classes\\mapview.map\\DefaultIcon||$wdir\\mapview.exe,1
$classes\\mapview.map\\shell\\open||Open with Map Viewer
$classes\\mapview.map\\shell\\open\\command||"$wdir\\mapview.exe" "%1"
$uninst|DisplayName|Map Viewer
$uninst|DisplayVersion|$version
$uninst|InstallLocation|$wdir
$uninst|UninstallString|"$wdir\\uninstall.exe"
EOT
  local path
  if [ "$scope" = all ]; then
    path=$(reg_value 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' Path 64)
  else
    path=$(reg_value 'HKCU\Environment' Path 64)
  fi
  [[ ";$path;" == *";$wdir;"* ]] || fail "$what: the PATH does not hold $wdir: $path"

  # A map opened as a double-click opens it: through the association's command, from the map's
  # folder; the viewer loads it (its log) and shows it, and Escape ends it.
  local maps=$work/maps-$bits
  mkdir -p "$maps"
  cp "$windows/demo.map" "$maps/a level.map"
  local command
  command=$(reg_value "$classes\\mapview.map\\shell\\open\\command" "" "$view")
  command=${command//%1/$(wine winepath -w "$maps/a level.map" 2>/dev/null | tr -d '\r')}
  (cd "$maps" && eval "exec wine $(sed 's/\\/\\\\/g' <<<"$command")" >/dev/null 2>&1) &
  local opened=$!
  local win
  win=$(timeout 60 xdotool search --sync --onlyvisible --name "Map Viewer by Zandor" 2>/dev/null | head -1 || true)
  if [ -z "$win" ]; then
    fail "$what: the association's command opened no viewer: $command"
    kill "$opened" 2>/dev/null || true
  else
    for _ in $(seq 100); do grep -q "^nlat=" "$maps/LoadMap.log" 2>/dev/null && break; sleep 0.1; done
    grep -q "^nlat=4 " "$maps/LoadMap.log" 2>/dev/null || fail "$what: the viewer did not load the map"
    timeout 10 xdotool mousemove 300 200 windowfocus --sync "$win" key Escape >/dev/null 2>&1 || true
  fi
  local status=0
  wait "$opened" || status=$?
  [ "$status" = 27 ] || fail "$what: the viewer did not end with 27 on Escape: $status"
  "$wineserver" -w

  wine "$wdir\\uninstall.exe" /S || fail "$what: the silent uninstall failed"
  # The uninstaller runs from a copy of itself, which returns at once.
  "$wineserver" -w
  [ ! -e "$dir" ] || fail "$what: the uninstaller left $dir: $(ls -A "$dir")"
  snapshot "$work/after"
  diff "$work/before" "$work/after" >"$work/diff" || fail "$what: the uninstall left registry changes:
$(head -40 "$work/diff")"
  diff "$work/before.files" "$work/after.files" >"$work/diff" || fail "$what: the uninstall left files:
$(head -40 "$work/diff")"
}

# .map already has a type for every user: an install for every user takes it over, and its
# uninstall gives it back.
wine reg add 'HKLM\Software\Classes\.map' /ve /d txtfile /f >/dev/null 2>&1 ||
  fail "cannot give .map a type before the installs"
for run in ${MAPVIEW_INSTALLERS:-win64:all win32:user win32:all win64:user}; do
  try_installer "${run%:*}" "${run#*:}"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "both installers install, open a map by its association and uninstall without a trace"
