#!/usr/bin/env bash
# The lifecycle and observability tools over stdio against tavik-lokal: time per call, and
# tavik_logs against log answers of 60 and 100 MB with the server's peak memory, in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bauen.sh
bauen tavik-mcp tavik-lokal verlauf_bench
build-bench/bench/verlauf_bench "$PWD/build-bench/tavik-mcp" "$PWD/build-bench/lokal/tavik-lokal" "${1:-200}"
