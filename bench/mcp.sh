#!/usr/bin/env bash
# Start-up and throughput of the server against a trivial process, in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BENCH=ON -DTAVIK_TESTS=OFF >/dev/null
cmake --build build-bench --target tavik-mcp mcp_start_bench >/dev/null
# Without HOME there is no configuration folder and so no connector: the start never reads the
# developer's stored connections (bench/verbindungen.sh measures those).
env -i PATH="$PATH" build-bench/bench/mcp_start_bench "$PWD/build-bench/tavik-mcp" "${1:-200}"
