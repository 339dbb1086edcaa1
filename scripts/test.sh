#!/usr/bin/env bash
# Sets everything up and runs every test: unit and protocol tests, the same again under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short fuzz run of every fuzz target, and the
# end-to-end tests in which the official MCP client drives the built server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

echo "== Build and unit tests"
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DTAVIK_WERROR=ON -DTAVIK_SANITIZE=ON >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit

echo "== Fuzz smoke run"
CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DTAVIK_FUZZ=ON -DTAVIK_TESTS=OFF \
  >/dev/null
cmake --build build-fuzz
sekunden=${TAVIK_FUZZ_SEKUNDEN:-15}
while IFS= read -r ziel; do
  stamm=$(basename "$ziel")
  korpus=$(mktemp -d)
  quelle=$(find src -type d -path "*/fuzz/$stamm" | head -n 1)
  [ -n "$quelle" ] && cp -r "$quelle"/. "$korpus"/
  echo "-- $stamm ($sekunden s)"
  "$ziel" -max_total_time="$sekunden" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$korpus" 2>&1 | tail -n 2
  rm -rf "$korpus"
done < <(find build-fuzz -type f -name '*_fuzz' -perm -u+x | sort)

echo "== End-to-end tests with the MCP client"
(cd tests/e2e && TAVIK_MCP="$PWD/../../build/tavik-mcp" node --test)
