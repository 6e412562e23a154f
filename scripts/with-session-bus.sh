#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked Secret Service
# keyring, so tests of the credential store never wait on an unlock prompt.
set -euo pipefail
exec dbus-run-session -- bash -c '
  eval "$(printf orvex-test | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
  exec "$@"' with-session-bus "$@"
