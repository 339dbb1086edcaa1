#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on Debian 12. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

pakete=(
  g++ cmake ninja-build pkg-config git
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libarchive-dev zlib1g-dev libdeflate-dev
  libyaml-cpp-dev libre2-dev libutf8proc-dev libfmt-dev libcctz-dev libabsl-dev tzdata
  libsecret-1-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev llvm-19
  gnome-keyring dbus dbus-x11 libarchive-tools pigz
  chromium chromium-driver xdg-utils
  dpkg-dev file lintian
)
command -v node >/dev/null 2>&1 || pakete+=(nodejs)
command -v npm >/dev/null 2>&1 || pakete+=(npm)

fehlt=()
for p in "${pakete[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || fehlt+=("$p")
done
if [ ${#fehlt[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${fehlt[@]}"
fi

# The MCP clients of the end-to-end tests and the demo (several SDK versions and command-line
# clients, for the client matrix), pinned by the lockfile. Some ask for a newer Node in their
# package's engines; they run on the machine's Node 20, so the warning is not shown.
if [ -f tests/e2e/package-lock.json ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
fi
