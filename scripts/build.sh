#!/usr/bin/env bash
# Builds the program and its tests into build/ (warnings are errors); given target names, only
# those (scripts/demo.sh builds just the two programs it runs).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DTAVIK_WERROR=ON >/dev/null
cmake --build build ${1:+--target "$@"}
