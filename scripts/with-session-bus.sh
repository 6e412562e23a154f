#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked Secret Service
# keyring, so tests of the credential store never wait on an unlock prompt. The
# keyring lives in a throw-away folder: the user's own keyrings are never touched.
#
# The keyring daemon is running and owns its name on the bus before the command
# starts, so the bus never starts one by itself (D-Bus activation). An activated
# daemon inherits the environment of whoever started the bus: inside another
# session (ctest under this script, a desktop login) it reports to that session's
# keyring and never appears on this bus, and every caller waits out the bus's
# two-minute activation timeout.
set -euo pipefail
keyrings=$(mktemp -d)
trap 'rm -rf "$keyrings"' EXIT
dbus-run-session -- bash -c '
  set -euo pipefail
  unset GNOME_KEYRING_CONTROL
  eval "$(printf orvex-test | XDG_DATA_HOME="$1" \
    gnome-keyring-daemon --unlock --components=secrets --control-directory="$1/control" 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
  if ! gdbus wait --session --timeout 60 org.freedesktop.secrets; then
    echo "with-session-bus: the keyring daemon did not appear on the session bus" >&2
    exit 1
  fi
  shift
  exec "$@"' with-session-bus "$keyrings" "$@"
