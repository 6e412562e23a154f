#!/usr/bin/env bash
# Builds and opens the program's window (a running one is brought forward instead).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec build/orvex-desktop "$@"
