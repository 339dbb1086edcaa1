#!/usr/bin/env bash
# Sets everything up and runs every test: the include directions of src/, unit and protocol tests,
# the end-to-end tests in which the official MCP client drives the built server, the matrix of
# real MCP clients through one scripted session each, the Debian package, checked by lintian and
# unpacked for an end-to-end test of its own, the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer with a short fuzz run of every fuzz target, and the concurrency tests
# under ThreadSanitizer.
#
# Test builds are unoptimised: on a two-core machine compiling dominates, not running.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
# Each section's heading says how long the run has taken so far, so a slow section shows in CI.
abschnitt() { printf '== %s (%d:%02d)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }
trap 'abschnitt "Ende"' EXIT

abschnitt "Include directions"
bash scripts/einbindungen.sh

abschnitt "Build and unit tests"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVIK_WERROR=ON -DTAVIK_BENCH=ON >/dev/null
cmake --build build-test
ctest --test-dir build-test --output-on-failure -j"$jobs"

abschnitt "Benchmarks built (not run)"
# Built in the test build, so a benchmark that no longer compiles or links fails here, not on the
# next person who runs it.
cmake --build build-test --target benchmarks

abschnitt "Debian package"
# An optimised build of the program alone; everything else reuses the test build.
paket=$(TAVIK_EINGERICHTET=1 bash scripts/paket.sh)
echo "$paket"
# Errors fail the run; warnings are shown (the package's overrides carry the justified ones).
lintian --fail-on error --info "$paket"

abschnitt "End-to-end tests with the MCP client"
# The test files mostly wait for the server's timers, so several run at once; Debian's own Node
# (18) knows no such option and runs them one after another.
gleichzeitig=()
case "$(node --help)" in *--test-concurrency*) gleichzeitig=(--test-concurrency=4) ;; esac
# The client matrix runs on its own below: its dozen clients beside these files would load the
# machine enough to slow the tests that time the server's answers.
dateien=()
for f in tests/e2e/*.test.mjs; do
  [ "${f##*/}" = klientenmatrix.test.mjs ] || dateien+=("${f##*/}")
done
(cd tests/e2e &&
  TAVIK_MCP="$PWD/../../build-test/tavik-mcp" TAVIK_LOKAL="$PWD/../../build-test/lokal/tavik-lokal" \
    TAVIK_PAKET="$paket" node --test "${gleichzeitig[@]}" "${dateien[@]}")

abschnitt "End-to-end client matrix"
(cd tests/e2e &&
  TAVIK_MCP="$PWD/../../build-test/tavik-mcp" TAVIK_LOKAL="$PWD/../../build-test/lokal/tavik-lokal" \
    node --test klientenmatrix.test.mjs)

abschnitt "Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, and a fuzz smoke run"
# One clang build serves both: the libraries carry the fuzzer's coverage instrumentation, which the
# unit tests do not mind, and a second sanitizer build of everything only for the fuzz targets
# would double the longest part of this run.
CC=clang-19 CXX=clang++-19 cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTAVIK_WERROR=ON -DTAVIK_SANITIZE=ON -DTAVIK_FUZZ=ON >/dev/null
cmake --build build-san
# A report names files and lines only with the symbolizer of the compiler that built it.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-san --output-on-failure -j"$jobs" -L unit
sekunden=${TAVIK_FUZZ_SEKUNDEN:-10}
for stamm in $(find src -name '*_fuzz.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort); do
  ziel=$(find build-san -type f -name "$stamm" -perm -u+x | head -n 1)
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

abschnitt "Concurrency tests under ThreadSanitizer"
# Only the test programs with threads against each other are built (see cmake/Tavik.cmake).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVIK_WERROR=ON -DTAVIK_TSAN=ON \
  >/dev/null
cmake --build build-tsan --target basis_test mcp_test anmeldung_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs"
