#!/usr/bin/env bash
# Installs the glTF validator that the export tests run, into BUILD/node, unless it is there; and
# Node.js from Debian first (scripts/packages-node.txt), if there is no node at all.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/test}
version=2.0.0-dev.3.10

if ! command -v node >/dev/null 2>&1; then
  scripts/deps.sh scripts/packages-node.txt
fi

[ -f "$build/node/node_modules/gltf-validator/package.json" ] && exit 0
mkdir -p "$build/node"
echo "mapview: installing gltf-validator $version into $build/node" >&2
npm install --prefix "$build/node" --no-audit --no-fund --loglevel=error "gltf-validator@$version"
