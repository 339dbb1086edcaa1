#!/usr/bin/env bash
# Sets everything up and runs every test: unit and protocol tests, the same again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, a
# short fuzz run of every fuzz target, and the
# end-to-end tests in which the official MCP client drives the built server, and the Debian
# package, checked by lintian and unpacked for an end-to-end test of its own.
#
# Test builds are unoptimised: on a two-core machine compiling dominates, not running.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

echo "== Build and unit tests"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVIK_WERROR=ON -DTAVIK_BENCH=ON >/dev/null
cmake --build build-test
ctest --test-dir build-test --output-on-failure -j"$jobs"

echo "== Benchmarks built (not run)"
# Built in the test build, so a benchmark that no longer compiles or links fails here, not on the
# next person who runs it.
cmake --build build-test --target benchmarks

echo "== Debian package"
# An optimised build of the program alone; everything else reuses the test build.
paket=$(TAVIK_EINGERICHTET=1 bash scripts/paket.sh)
echo "$paket"
# Errors fail the run; warnings are shown (the package's overrides carry the justified ones).
lintian --fail-on error --info "$paket"

echo "== End-to-end tests with the MCP client"
(cd tests/e2e &&
  TAVIK_MCP="$PWD/../../build-test/tavik-mcp" TAVIK_LOKAL="$PWD/../../build-test/lokal/tavik-lokal" \
    TAVIK_PAKET="$paket" node --test)

echo "== Fuzz smoke run"
CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DTAVIK_FUZZ=ON -DTAVIK_TESTS=OFF >/dev/null
ziele=$(find src -name '*_fuzz.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
# shellcheck disable=SC2086
cmake --build build-fuzz --target $ziele
sekunden=${TAVIK_FUZZ_SEKUNDEN:-10}
for stamm in $ziele; do
  ziel=$(find build-fuzz -type f -name "$stamm" -perm -u+x | head -n 1)
  korpus=$(mktemp -d)
  quelle=$(find src -type d -path "*/fuzz/$stamm" | head -n 1)
  [ -n "$quelle" ] && cp -r "$quelle"/. "$korpus"/
  # The dictionary beside the seed corpus gives the fuzzer the tokens of the input's format.
  woerter=()
  [ -n "$quelle" ] && [ -f "$quelle.dict" ] && woerter=(-dict="$quelle.dict")
  echo "-- $stamm ($sekunden s)"
  "$ziel" -max_total_time="$sekunden" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "${woerter[@]}" "$korpus" 2>&1 | tail -n 2
  rm -rf "$korpus"
done

echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVIK_WERROR=ON -DTAVIK_SANITIZE=ON \
  >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit

echo "== Concurrency tests under ThreadSanitizer"
# Only the test programs with threads against each other are built (see cmake/Tavik.cmake).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVIK_WERROR=ON -DTAVIK_TSAN=ON \
  >/dev/null
cmake --build build-tsan --target basis_test mcp_test anmeldung_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs"
