#!/usr/bin/env bash
# Sets everything up, builds tavik-mcp and tavik-lokal, starts the local control plane and runs a
# short agent session against it with the official MCP client, printing each tool's answer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh >/dev/null
echo "tavik-mcp $(build/tavik-mcp --version)"
cd tests/e2e
node demo.mjs
