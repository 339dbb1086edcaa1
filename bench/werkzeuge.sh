#!/usr/bin/env bash
# Round trip of each runtime, network, storage and account tool over stdio against tavik-lokal,
# median and slowest per tool, in one run. Argument: calls per tool (default 200).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bauen.sh
bauen tavik-mcp tavik-lokal werkzeuge_bench
build-bench/bench/werkzeuge_bench "$PWD/build-bench/tavik-mcp" "$PWD/build-bench/lokal/tavik-lokal" \
  "$PWD/examples/laden" "${1:-200}"
