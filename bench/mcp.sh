#!/usr/bin/env bash
# Start-up and throughput of the server against a trivial process, in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build's output is kept out of the figures, but shown when a step fails: a benchmark that
# stops without a word measures nothing.
leise() {
  local protokoll
  protokoll=$(mktemp)
  if ! "$@" >"$protokoll" 2>&1; then
    cat "$protokoll" >&2
    rm -f "$protokoll"
    echo "bench/mcp.sh: fehlgeschlagen: $*" >&2
    exit 1
  fi
  rm -f "$protokoll"
}
leise cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BENCH=ON -DTAVIK_TESTS=OFF
leise cmake --build build-bench --target tavik-mcp mcp_start_bench
# Without HOME there is no configuration folder and so no connector: the start never reads the
# developer's stored connections (bench/verbindungen.sh measures those).
env -i PATH="$PATH" build-bench/bench/mcp_start_bench "$PWD/build-bench/tavik-mcp" "${1:-400}"
