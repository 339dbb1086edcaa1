#!/usr/bin/env bash
# Packing against GNU tar with gzip on a generated project, peak memory, and the walk over
# 100,000 files, in one run. The generated trees stay in build-bench/bundle-baum for later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bauen.sh
bauen bundle_bench
mkdir -p build-bench/bundle-baum
build-bench/bench/bundle_bench build-bench/bundle-baum
