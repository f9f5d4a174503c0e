#!/usr/bin/env bash
# Installs the glTF validator that the export tests run, into BUILD/node, unless it is there; and
# Node.js from Debian first, if there is no node at all.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/test}
version=2.0.0-dev.3.10

if ! command -v node >/dev/null 2>&1; then
  echo "mapview: installing nodejs npm" >&2
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "mapview: node is missing and there is no root or sudo to install it" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y nodejs npm
fi

[ -f "$build/node/node_modules/gltf-validator/package.json" ] && exit 0
mkdir -p "$build/node"
echo "mapview: installing gltf-validator $version into $build/node" >&2
npm install --prefix "$build/node" --no-audit --no-fund --loglevel=error "gltf-validator@$version"
