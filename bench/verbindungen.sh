#!/usr/bin/env bash
# Stored connections: what taking the token from the connections file or the keychain costs per
# control-plane request next to the access key, and what the connector adds to the start, to the
# answers of initialize and tools/list: against a start without connector (no configuration
# folder, the path a start without access key took before stored connections existed), with the
# file store and with the keychain. Every run has its own HOME and configuration folder; the
# keychain runs in a private Secret Service. The stored connection of the start runs has expired,
# so the start reads the store but sends nothing anywhere; the three kinds of start take turns.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bauen.sh
bauen tavik-mcp verbindungen_bench
mal=${1:-200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/heim" "$tmp/konfig/tavik"
privat=(env -i PATH="$PATH" HOME="$tmp/heim" XDG_CONFIG_HOME="$tmp/konfig"
        DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/kein-bus")
schluesselbund=src/anmeldung/schluesselbund_test.sh

echo "== Token per request"
"${privat[@]}" build-bench/bench/verbindungen_bench
$schluesselbund build-bench/bench/verbindungen_bench 2>/dev/null
echo "== Start"
$schluesselbund build-bench/bench/verbindungen_bench start "$PWD/build-bench/tavik-mcp" "$mal" 2>/dev/null
