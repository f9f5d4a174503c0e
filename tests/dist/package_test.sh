#!/usr/bin/env bash
# The Debian package as a user's system gets it: made by CPack, inspected, unpacked into a scratch
# root, its man pages read, both completions queried, its icons looked at, its desktop entry
# checked, its MIME type asked of GIO for a map and for files that only share the name, its
# thumbnailer run as a file manager runs it; and, on CI or when asked, installed with apt, run and
# removed again. Usage: package_test.sh BUILD_DIR MAPTOOL
set -euo pipefail
export LC_ALL=C
build=$1
maptool=$2

work=$(mktemp -d)
installed=""
cleanup() {
  if [ -n "$installed" ]; then apt-get remove --purge -y -o DPkg::Lock::Timeout=300 mapview >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The package, made as a release would make it.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not make the package" >&2
  exit 1
fi
debs=("$work"/out/mapview_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "FAIL: no mapview_*.deb in $work/out" >&2; exit 1; }

# What it holds, and what it needs.
dpkg-deb -c "$deb" | awk '{print $NF}' >"$work/contents"
for f in ./usr/bin/mapview ./usr/bin/maptool ./usr/share/man/man1/mapview.1.gz \
  ./usr/share/man/man1/maptool.1.gz ./usr/share/bash-completion/completions/maptool \
  ./usr/share/applications/mapview.desktop ./usr/share/mime/packages/mapview-map.xml \
  ./usr/share/bash-completion/completions/mapview \
  ./usr/share/thumbnailers/maptool.thumbnailer ./usr/share/mapview/demo.map; do
  grep -qx -- "$f" "$work/contents" || fail "the package lacks $f"
done
icon_sizes="16 24 32 48 64 128 256 512"
for size in $icon_sizes; do
  for f in apps/mapview mimetypes/application-x-mapview-map; do
    grep -qx -- "./usr/share/icons/hicolor/${size}x$size/$f.png" "$work/contents" ||
      fail "the package lacks the ${size}px icon $f"
  done
done
depends=$(dpkg-deb -f "$deb" Depends)
# The window's GLX library (libgl1) comes with libglfw3, which loads it; the programs link the
# vendor-neutral libOpenGL.
for lib in libc6 libstdc++6 libglfw3 libopengl0 libglu1-mesa libegl1; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] ||
    fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = mapview ] || fail "the package is not named mapview"
# apt can satisfy every dependency here, without changing anything.
apt-get install -s -o Debug::NoLocking=1 "$deb" >"$work/apt-s.log" 2>&1 ||
  fail "apt cannot install it: $(tail -3 "$work/apt-s.log")"

root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
"$bin/maptool" --version | grep -qx "maptool [0-9.]*" || fail "the unpacked maptool does not run"
"$bin/mapview" --version | grep -qx "mapview [0-9.]*" || fail "the unpacked mapview does not run"

# The man pages read with man, each with its synopsis and, for maptool, every subcommand's options.
for page in mapview maptool; do
  text=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/$page.1.gz" 2>&1) || fail "man -l $page failed"
  for want in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "$page [0-9]"; do
    grep -q -- "$want" <<<"$text" || fail "man $page lacks '$want'"
  done
done
maptool_page=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/maptool.1.gz" 2>/dev/null)
for command in info mesh export render bench; do
  grep -q "maptool $command \[OPTIONS\] MAP" <<<"$maptool_page" || fail "man maptool lacks $command"
  for option in $("$bin/maptool" "$command" --help | grep -o -- '^  --*[a-z][a-z-]*'); do
    grep -q -- "^ *$option" <<<"$maptool_page" || fail "man maptool lacks $command's $option"
  done
done

# The icons: square at their size, drawn on nothing (clear corners), solid in the middle.
for size in $icon_sizes; do
  for f in apps/mapview mimetypes/application-x-mapview-map; do
    png=$root/usr/share/icons/hicolor/${size}x$size/$f.png
    got=$(convert "$png" -format '%w %h %A %[fx:p{0,0}.a] %[fx:p{w/2,h*0.6}.a]' info: 2>&1)
    [ "$got" = "$size $size True 0 1" ] ||
      fail "the ${size}px icon $f is not a square on a clear background: $got"
  done
done

# The completions, sourced and queried as bash does at each press of Tab, each line with its
# program's first.
comp=$work/comp
mkdir -p "$comp/sub"
touch "$comp/a.glb" "$comp/b.obj" "$comp/c.png" "$comp/d.map" "$comp/e.txt" "$comp/sub/f.gltf" \
  "$comp/sub/two"$'\n'"lines.map"
complete_line() {
  local program=${1%% *}
  (cd "$comp" && bash --norc -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    COMP_LINE="$*"
    read -r -a COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_POINT=${#COMP_LINE}
    "_${COMP_WORDS[0]}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
  ' bash "$root/usr/share/bash-completion/completions/$program" "$@")
}
render_long=$("$bin/maptool" render --help | grep -o -- '^  -[^ ]*' | tr ',' '\n' | tr -d ' ' |
  grep -- '^--' | sort | tr '\n' ' ')
while IFS='|' read -r line want; do
  got=$(complete_line "$line")
  [ "$got" = "$want" ] || fail "completing '$line': got '$got', want '$want'"
done <<EOT
maptool |--help --version bench export info mesh render 
maptool ren|render 
maptool render d.map --|$render_long
maptool info |d.map sub 
maptool export d.map -o |a.glb b.obj sub 
maptool render d.map --output |c.png sub 
maptool export d.map --up |y z 
maptool render d.map --camera |
maptool render d.map -- --|
maptool info -- -o |d.map sub 
maptool export d.map -o sub/|sub/f.gltf 
maptool render d.map --background |
mapview |d.map sub 
mapview --|--help --version 
mapview --v|--version 
mapview d|d.map 
mapview d.map |
EOT
# A name with a newline in it is one name, not two.
got=$(cd "$comp" && bash --norc -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  COMP_WORDS=(maptool info sub/t)
  COMP_CWORD=2
  COMP_LINE="maptool info sub/t"
  COMP_POINT=${#COMP_LINE}
  _maptool maptool sub/t info
  printf "%s|" "${#COMPREPLY[@]}" "${COMPREPLY[@]}"
' bash "$root/usr/share/bash-completion/completions/maptool")
[ "$got" = "1|sub/two"$'\n'"lines.map|" ] || fail "completing a name with a newline: got '$got'"

# The desktop entry and the MIME type, as the desktop reads them.
desktop=$root/usr/share/applications/mapview.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
mime=$(sed -n 's/^MimeType=\(.*\);$/\1/p' "$desktop")
mkdir -p "$work/mime/packages"
cp "$root/usr/share/mime/packages/mapview-map.xml" "$work/mime/packages/"
update-mime-database "$work/mime" >"$work/mime.log" 2>&1 ||
  fail "update-mime-database refuses the MIME type: $(cat "$work/mime.log")"
# Known by content, not by name: a map, also under another name, is a map; a two-byte text and a
# picture named .map are what they are. GIO answers a lone glob match without reading the file,
# so the type must have none.
! grep -q ":$mime:" "$work/mime/globs2" || fail "$mime has a glob: $(grep ":$mime:" "$work/mime/globs2")"
files=$work/files
mkdir -p "$files"
cp "$root/usr/share/mapview/demo.map" "$files/level.map"
cp "$root/usr/share/mapview/demo.map" "$files/level"
printf 'x\n' >"$files/linker.map"
cp "$root/usr/share/icons/hicolor/16x16/apps/mapview.png" "$files/picture.map"
while read -r name want; do
  got=$(XDG_DATA_DIRS="$work:/usr/share" gio info -a standard::content-type "$files/$name" 2>&1 |
    sed -n 's/^ *standard::content-type: //p')
  [ "$got" = "$want" ] || fail "gio types $name as '$got', want $want"
done <<EOT
level.map $mime
level $mime
linker.map text/plain
picture.map image/png
EOT

# Docks match the running window to its entry by the window's class.
grep -qx "StartupWMClass=MainWindowClass" "$desktop" || fail "the desktop entry names no StartupWMClass"

# The thumbnailer's Exec line, expanded and run as a file manager runs it: the size for %s, the
# map's path for %i and a fresh PNG in the file manager's temporary folder for %o.
thumbnailer=$root/usr/share/thumbnailers/maptool.thumbnailer
grep -qx "MimeType=$mime;" "$thumbnailer" || fail "the thumbnailer is not for $mime"
exec_line=$(sed -n 's/^Exec=//p' "$thumbnailer")
map="$work/a map's name.map"
cp "$root/usr/share/mapview/demo.map" "$map"
out=$work/tumbler-Q1w2E3.png
for size in 128 256; do
  quoted_map=$(printf '%q' "$map")
  command=${exec_line//%s/$size}
  command=${command//%i/$quoted_map}
  command=${command//%o/$out}
  (cd "$work" && PATH=$bin:$PATH eval "$command") || fail "the thumbnailer's command failed: $command"
  "$maptool" render "$map" --view three-quarter --light studio --background transparent \
    --size "${size}x$size" -o "$work/want.png"
  cmp -s "$out" "$work/want.png" || fail "the ${size}px thumbnail differs from maptool render's \
three-quarter view in the studio light on a transparent background"
  # Drawn on nothing: a file manager's own background shows round the map.
  got=$(convert "$out" -format '%w %h %A %[fx:p{0,0}.a] %[fx:maxima.a]' info: 2>&1)
  [ "$got" = "$size $size True 0 1" ] || fail "the ${size}px thumbnail is not clear round the map: $got"
  rm -f "$out"
done
[ ! -e "$work/LoadMap.log" ] || fail "the thumbnailer left a load log"

# Installed for real, where nothing else can be disturbed: on CI, or when asked.
if [ "${CI:-}" = true ] || [ "${MAPVIEW_DEB_INSTALL:-}" = 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "mapview: not root: the package is not installed for real" >&2
  elif dpkg-query -W -f='${Status}' mapview 2>/dev/null | grep -q 'ok installed'; then
    echo "mapview: a mapview package is installed already: it is left alone" >&2
  else
    installed=1
    if apt-get install -y -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt.log" 2>&1; then
      /usr/bin/maptool render /usr/share/mapview/demo.map --fit -o "$work/installed.png" ||
        fail "the installed maptool does not render"
      # A system whose dpkg leaves out man pages (path-exclude) installs none.
      if [ -e /usr/share/man/man1/mapview.1.gz ]; then
        man -w mapview >/dev/null 2>&1 || fail "man does not find the installed mapview page"
      fi
      [ -f /usr/share/mime/application/x-mapview-map.xml ] ||
        fail "the MIME database does not know the map type once installed"
    else
      fail "apt-get install $deb failed: $(tail -5 "$work/apt.log")"
    fi
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "the package holds, installs and works as a desktop uses it"
