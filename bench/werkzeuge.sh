#!/usr/bin/env bash
# Round trip of each runtime, network, storage and account tool over stdio against tavik-lokal,
# median and slowest per tool, in one run. Argument: calls per tool (default 200).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BENCH=ON -DTAVIK_TESTS=OFF >/dev/null
cmake --build build-bench --target tavik-mcp tavik-lokal werkzeuge_bench >/dev/null
build-bench/bench/werkzeuge_bench "$PWD/build-bench/tavik-mcp" "$PWD/build-bench/lokal/tavik-lokal" \
  "$PWD/examples/laden" "${1:-200}"
