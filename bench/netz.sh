#!/usr/bin/env bash
# tavik-mcp over HTTPS through a proxy that delays each chunk by 25 ms each way, against
# tavik-lokal with a test certificate made for this run, beside the same calls without the proxy:
# initialize, the first tool calls of a fresh server and the deploy of examples/laden, with the
# conditions and whether each target is met. An optional argument sets the runs per figure
# (default 7).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bauen.sh
bauen tavik-mcp tavik-lokal netz_bench
tls=$(mktemp -d)
trap 'rm -rf "$tls"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1,DNS:localhost \
  -keyout "$tls/schluessel.pem" -out "$tls/zertifikat.pem" >/dev/null 2>&1
mkdir -p build-bench/netz
build-bench/bench/netz_bench build-bench/tavik-mcp build-bench/lokal/tavik-lokal \
  "$tls/zertifikat.pem" "$tls/schluessel.pem" "$PWD" build-bench/netz "${1:-7}"
