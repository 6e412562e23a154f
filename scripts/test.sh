#!/usr/bin/env bash
# Builds everything and runs every test: the native tests, the window tests, the
# interface's tests, then the native tests again under the sanitizers (build-asan,
# scripts/sanitizer-tests.sh). ORVEX_SKIP_SANITIZERS=1 leaves that last build out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/with-session-bus.sh ctest --test-dir build --output-on-failure -j"$(nproc)"
# The real program in its real window, driven through WebDriver (tests/e2e).
bash tests/e2e/run.sh
if [ -f web/scripts/ci.sh ]; then
  bash web/scripts/ci.sh
fi
if [ "${ORVEX_SKIP_SANITIZERS:-}" != 1 ]; then
  bash scripts/sanitizer-tests.sh
fi
