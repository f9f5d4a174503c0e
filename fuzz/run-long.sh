#!/usr/bin/env bash
# Fuzzes each target for RUNS inputs of its own (default 10 million), in FUZZ_FORK processes at
# once (default 6, or the cores when fewer), keeping the corpus it grows in build/fuzz/corpus
# between runs and going on past a failure; every failing input is kept in fuzz/regressions.
# Usage: fuzz/run-long.sh [RUNS [TARGET...]]
set -euo pipefail
runs=${1:-10000000}
shift || true
cores=$(nproc)
fork=${FUZZ_FORK:-$(( cores < 6 ? cores : 6 ))}
FUZZ_EACH=1 FUZZ_RUNS="$runs" FUZZ_FORK="$fork" exec "$(dirname "$0")/run.sh" 0 "$@"
