#!/usr/bin/env bash
# tavik_deploy over stdio against tavik-lokal --takt 0 beside packen + hochladen alone, for the two
# example projects and the packing benchmark's generated tree (kept in build-bench/bundle-baum).
# An optional argument sets the number of measured deploys per project (default 11).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bauen.sh
bauen tavik-mcp tavik-lokal deploy_bench
mkdir -p build-bench/bundle-baum
build-bench/bench/deploy_bench build-bench/tavik-mcp build-bench/lokal/tavik-lokal "$PWD" \
  build-bench/bundle-baum "${1:-11}"
