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
  # The build above has installed and built web/ itself unless it was told to embed
  # another interface; then the interface's own run installs and builds it again.
  web_built=0
  if grep -q '^ORVEX_BUILD_WEB:BOOL=ON$' build/CMakeCache.txt && grep -q '^ORVEX_WEB_DIST:PATH=$' build/CMakeCache.txt; then
    web_built=1
  fi
  ORVEX_WEB_BUILT=$web_built bash web/scripts/ci.sh
fi
if [ "${ORVEX_SKIP_SANITIZERS:-}" != 1 ]; then
  bash scripts/sanitizer-tests.sh
fi
