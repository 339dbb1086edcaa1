#!/usr/bin/env bash
# Sourced by the benchmark scripts: `bauen <targets...>` configures the optimised benchmark build
# and builds the targets. The build's progress stays out of the figures, but a failing configure,
# compile or link prints its whole output and stops the script, so no benchmark ends without a
# word.
bauen() {
  local log
  log=$(mktemp)
  if ! { cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BENCH=ON \
           -DTAVIK_TESTS=OFF && cmake --build build-bench --target "$@"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "Bau fehlgeschlagen: $*" >&2
    exit 1
  fi
  rm -f "$log"
}
