#!/usr/bin/env bash
# The lifecycle and observability tools over stdio against tavik-lokal: time per call, and
# tavik_logs against log answers of 60 and 100 MB with the server's peak memory, in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BENCH=ON -DTAVIK_TESTS=OFF >/dev/null
cmake --build build-bench --target tavik-mcp tavik-lokal verlauf_bench >/dev/null
build-bench/bench/verlauf_bench "$PWD/build-bench/tavik-mcp" "$PWD/build-bench/lokal/tavik-lokal" "${1:-200}"
