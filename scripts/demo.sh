#!/usr/bin/env bash
# Sets everything up, builds tavik-mcp and tavik-lokal (only those: the demo runs no test), starts
# the local control plane and runs a short agent session against it with the official MCP client:
# a deploy of a copy of examples/hallo with its release phases as they arrive, then a bundle and
# the app's status.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh tavik-mcp tavik-lokal >/dev/null
echo "tavik-mcp $(build/tavik-mcp --version)"
cd tests/e2e
node demo.mjs
