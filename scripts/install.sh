#!/usr/bin/env bash
# Builds the programs without their tests, makes the Debian package and installs it with apt, as
# root or through sudo: what a user who only wants the programs runs. Removed again with
# `apt-get remove mapview`.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(scripts/build-package.sh)
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get install -y "./$deb"
echo "mapview: installed; try: mapview /usr/share/mapview/demo.map" >&2
