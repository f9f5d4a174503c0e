#!/usr/bin/env bash
# Makes every artifact of a release into one folder, build/release-VERSION (or the folder named as
# the argument): the Debian package, the 64-bit and 32-bit Windows zips and their installers, and
# SHA256SUMS over them. Installs what building them needs (scripts/packages.txt, -windows.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(mapview VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
dest=${1:-build/release-$version}

# The Debian package, built as scripts/install.sh builds it: without tests or benchmarks.
deb=$(scripts/build-package.sh)

# The Windows zips and installers, without their unit tests.
MAPVIEW_WINDOWS_TESTS=OFF scripts/build-windows.sh

rm -rf "$dest"
mkdir -p "$dest"
cp "$deb" "$dest/"
for bits in win64 win32; do
  cp "build/windows/mapview-$version-$bits.zip" "build/windows/mapview-$version-$bits-setup.exe" "$dest/"
done
(cd "$dest" && sha256sum -- * >SHA256SUMS && sha256sum -c --quiet SHA256SUMS)
echo "mapview: the release is in $dest:" >&2
ls -l "$dest" >&2
