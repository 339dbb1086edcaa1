#!/usr/bin/env bash
# Builds the Debian package tavik-mcp_<version>_amd64.deb into build-paket/ and prints its path
# on standard output (the build's own lines go to standard error). Only the program is built,
# optimised and with Debian's hardening flags; the tests, tavik-lokal and the benchmarks are not.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build's packages, unless the caller (scripts/test.sh) has just installed them.
[ -n "${TAVIK_EINGERICHTET:-}" ] || bash scripts/setup.sh >&2
ordner=${TAVIK_PAKET_ORDNER:-build-paket}

# Debian's own compiler and linker flags for packages: fortified functions, stack protector,
# read-only relocations bound at start.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# No debug information: the package ships the program stripped, and making it costs build time.
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
export CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# CMAKE_SKIP_INSTALL_ALL_DEPENDENCY: packaging installs what is built and builds nothing more.
cmake -S . -B "$ordner" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_WERROR=ON -DTAVIK_TESTS=OFF \
  -DTAVIK_PAKET=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${launcher[@]}" >/dev/null
cmake --build "$ordner" --target tavik-mcp >&2
rm -f "$ordner"/tavik-mcp_*.deb
(cd "$ordner" && cpack -G DEB >&2)
paket=$(ls "$ordner"/tavik-mcp_*.deb)
echo "$PWD/$paket"
