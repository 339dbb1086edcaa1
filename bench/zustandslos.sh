#!/usr/bin/env bash
# The stateless era against the legacy one: start to the answer of server/discover against start
# to the answer of initialize, and modern tools/list against legacy tools/list, in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bauen.sh
bauen tavik-mcp zustandslos_bench
echo "Bedingungen: $(nproc) Kerne, Last $(cut -d' ' -f1-3 /proc/loadavg), ohne HOME (kein Verbinder)"
# Without HOME there is no configuration folder and so no connector, as in bench/mcp.sh.
env -i PATH="$PATH" build-bench/bench/zustandslos_bench "$PWD/build-bench/tavik-mcp" "${1:-400}"
