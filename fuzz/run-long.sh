#!/usr/bin/env bash
# Fuzzes each target for SECONDS of its own (default an hour), keeping the corpus it grows in
# build/fuzz/corpus between runs. Usage: fuzz/run-long.sh [SECONDS [TARGET...]]
set -euo pipefail
seconds=${1:-3600}
shift || true
FUZZ_EACH=1 exec "$(dirname "$0")/run.sh" "$seconds" "$@"
