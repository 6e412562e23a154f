#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked Secret Service
# keyring, so tests of the credential store never wait on an unlock prompt. The
# keyring lives in a throw-away folder: the user's own keyrings are never touched.
set -euo pipefail
keyrings=$(mktemp -d)
trap 'rm -rf "$keyrings"' EXIT
dbus-run-session -- bash -c '
  eval "$(printf orvex-test | XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
  shift
  exec "$@"' with-session-bus "$keyrings" "$@"
