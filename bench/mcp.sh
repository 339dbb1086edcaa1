#!/usr/bin/env bash
# Start-up and throughput of the server against a trivial process, in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bauen.sh
bauen tavik-mcp mcp_start_bench
# Without HOME there is no configuration folder and so no connector: the start never reads the
# developer's stored connections (bench/verbindungen.sh measures those).
env -i PATH="$PATH" build-bench/bench/mcp_start_bench "$PWD/build-bench/tavik-mcp" "${1:-400}"
