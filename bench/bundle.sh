#!/usr/bin/env bash
# Packing against GNU tar with gzip on a generated project, peak memory, and the walk over
# 100,000 files, in one run. The generated trees stay in build-bench/bundle-baum for later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BENCH=ON -DTAVIK_TESTS=OFF >/dev/null
cmake --build build-bench --target bundle_bench >/dev/null
mkdir -p build-bench/bundle-baum
build-bench/bench/bundle_bench build-bench/bundle-baum
