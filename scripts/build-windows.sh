#!/usr/bin/env bash
# Cross-builds mapview.exe and maptool.exe for 64-bit and 32-bit Windows with MinGW-w64 (installing
# the toolchain if it is missing), into build/windows/x86_64 and build/windows/i686, and packs
# build/windows/mapview-VERSION-win64.zip and -win32.zip, and their installers
# mapview-VERSION-win64-setup.exe and -win32-setup.exe (NSIS). MAPVIEW_WINDOWS_ARCHES narrows the
# builds (e.g. "x86_64"); MAPVIEW_WINDOWS_TESTS=ON also builds each one's unit tests for Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh scripts/packages-windows.txt

out=build/windows
jobs=${MAPVIEW_JOBS:-$(nproc)}
tests=${MAPVIEW_WINDOWS_TESTS:-OFF}
version=$(sed -n 's/^project(mapview VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p "$out"

# The demo map, written by the writer built for this machine in a tree of its own.
cmake -S . -B "$out/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAPVIEW_TESTS=OFF \
  -DMAPVIEW_BENCH=OFF >/dev/null
cmake --build "$out/host" -j "$jobs" --target demo_map keys_doc icons
cp "$out/host/examples/demo.map" "$out/demo.map"
# README.txt: the viewer's keys as --help lists them, from the same table.
"$out/host/app/keys_doc" text >"$out/keys.txt"

for arch in ${MAPVIEW_WINDOWS_ARCHES:-x86_64 i686}; do
  dir=$out/$arch
  # With the tests, everything the Windows build holds: the unit tests of tests/windows too.
  targets=(--target mapview maptool)
  [ "$tests" = ON ] && targets=()
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-$arch.cmake" \
    -DMAPVIEW_TESTS="$tests" -DMAPVIEW_BENCH=OFF -DMAPVIEW_ICON_DIR="$PWD/$out/host/dist/icons" \
    >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}"

  case $arch in x86_64) bits=win64 ;; i686) bits=win32 ;; esac
  stage=$dir/mapview-$version-$bits
  rm -rf "$stage" "$out/mapview-$version-$bits.zip"
  mkdir -p "$stage"
  cp "$dir/app/mapview.exe" "$dir/tools/maptool.exe" "$out/demo.map" "$stage/"
  # The README in Windows line ends, for Notepad.
  awk -v keys="$out/keys.txt" '$0 == "@KEYS@" { while ((getline line < keys) > 0) print line; next }
    { print }' scripts/windows-readme.txt |
    sed "s/@VERSION@/$version/g; s/@BITS@/$bits/g; s/\$/\r/" > "$stage/README.txt"
  (cd "$dir" && zip -q -r "../mapview-$version-$bits.zip" "mapview-$version-$bits")
  echo "mapview: wrote $out/mapview-$version-$bits.zip" >&2
  # The installer of the same files (dist/windows/mapview.nsi says what it does).
  makensis -V2 -DVERSION="$version" -DBITS="$bits" -DSTAGE="$PWD/$stage" \
    -DICONS="$PWD/$out/host/dist/icons" -DOUTFILE="$PWD/$out/mapview-$version-$bits-setup.exe" \
    dist/windows/mapview.nsi >"$dir/makensis.log" || { cat "$dir/makensis.log" >&2; exit 1; }
  echo "mapview: wrote $out/mapview-$version-$bits-setup.exe" >&2
done
echo "$version" >"$out/version"
