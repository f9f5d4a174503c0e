#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt, what building the programs and their
# package needs (or of the list named as the argument: packages-test.txt, what the tests need
# beside it; -windows, -wine, -node, -docs), that are not installed yet. As root it runs apt-get
# itself, as another user through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
while read -r pkg; do
  [ -n "$pkg" ] || continue
  # With a second architecture enabled, a package installed for both gives a status line each.
  status=$(dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null || true)
  grep -qx "install ok installed" <<<"$status" || missing+=("$pkg")
done < "${1:-scripts/packages.txt}"

[ ${#missing[@]} -eq 0 ] && exit 0

echo "mapview: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "mapview: these Debian packages are missing and there is no root or sudo to install them: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# A package of another architecture (wine32:i386) needs that architecture before the lists come.
for pkg in "${missing[@]}"; do
  case $pkg in
    *:*) dpkg --print-foreign-architectures | grep -qx "${pkg#*:}" ||
           "${sudo[@]}" dpkg --add-architecture "${pkg#*:}" ;;
  esac
done
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y "${missing[@]}"
