#!/usr/bin/env bash
# Fuzzes each target for RUNS inputs of its own (default 10 million), shared by FUZZ_JOBS
# processes at once (default 6, or the cores when fewer) that share the corpus, which is kept in
# build/fuzz/corpus between runs; every failing input is kept in fuzz/regressions. An input counts
# as a hang after 60 s (FUZZ_TIMEOUT): on a machine shared with other work a stall of a few
# seconds must not end the run.
# Usage: fuzz/run-long.sh [RUNS [TARGET...]]
set -euo pipefail
runs=${1:-10000000}
shift || true
cores=$(nproc)
procs=${FUZZ_JOBS:-$(( cores < 6 ? cores : 6 ))}
FUZZ_EACH=1 FUZZ_RUNS="$runs" FUZZ_JOBS="$procs" FUZZ_TIMEOUT="${FUZZ_TIMEOUT:-60}" \
  exec "$(dirname "$0")/run.sh" 0 "$@"
