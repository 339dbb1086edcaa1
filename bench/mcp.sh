#!/usr/bin/env bash
# Start-up of the server in the conditions users start it in, each against a trivial process, and
# its throughput, in one run; bench/mcp_start.cpp names the conditions and their targets. The
# keychain case runs in a private D-Bus session with its own gnome-keyring
# (src/anmeldung/schluesselbund_test.sh), never the developer's; without dbus-run-session or
# gnome-keyring-daemon it is left out, and the figures say so.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bauen.sh
bauen tavik-mcp tavik-lokal mcp_start_bench
echo "Bau: $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' build-bench/CMakeCache.txt) (build-bench)," \
  "$(g++ --version | head -n 1)"
lauf=(build-bench/bench/mcp_start_bench "$PWD/build-bench/tavik-mcp"
      "$PWD/build-bench/lokal/tavik-lokal" "${1:-400}")
# Only PATH comes along: no run may read the developer's stored connections or reach their bus.
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  env -i PATH="$PATH" src/anmeldung/schluesselbund_test.sh "${lauf[@]}"
else
  env -i PATH="$PATH" "${lauf[@]}"
fi
