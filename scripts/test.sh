#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/with-session-bus.sh ctest --test-dir build --output-on-failure -j"$(nproc)"
# The real program in its real window, driven through WebDriver (tests/e2e).
bash tests/e2e/run.sh
if [ -f web/scripts/ci.sh ]; then
  bash web/scripts/ci.sh
fi
