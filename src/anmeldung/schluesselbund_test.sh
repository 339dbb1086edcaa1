#!/bin/sh
# Runs a test program against a private Secret Service, never the developer's: a D-Bus session of
# its own (dbus-run-session) with gnome-keyring's secrets component and a new login keyring under
# a random password, unlocked, and HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR in a temporary folder
# that goes away afterwards. The program learns the private bus's address from
# TAVIK_PRIVATER_BUS and uses the keychain only when it is the bus in use.
#
#   schluesselbund_test.sh <program> [arguments...]
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/heim" "$tmp/daten" "$tmp/konfig" "$tmp/lauf"
chmod 700 "$tmp/lauf"
export HOME="$tmp/heim" XDG_DATA_HOME="$tmp/daten" XDG_CONFIG_HOME="$tmp/konfig" \
  XDG_RUNTIME_DIR="$tmp/lauf"
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
# The daemon reads the login keyring's password from standard input (an empty one creates no
# keyring) and stays behind as the bus's Secret Service until dbus-run-session ends the session.
dbus-run-session -- sh -c '
  od -An -N16 -tx1 /dev/urandom | tr -d " \n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  export TAVIK_PRIVATER_BUS="$DBUS_SESSION_BUS_ADDRESS"
  exec "$@"' sh "$@"
