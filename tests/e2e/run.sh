#!/usr/bin/env bash
# Runs the end-to-end suite: the real program (build/orvex-desktop, or the build named by
# ORVEX_BUILD_DIR) in its real window under Xvfb, in a private session bus with an
# unlocked throw-away keyring, driven by WebKitWebDriver. Screenshots and logs go to
# <build>/artifacts/e2e. Extra arguments go to node's test runner (for example one flow file).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
export ORVEX_BUILD_DIR="${ORVEX_BUILD_DIR:-$repo/build}"
for f in "$ORVEX_BUILD_DIR/orvex-desktop" "$ORVEX_BUILD_DIR/tests/orvex-fake-service"; do
  [ -x "$f" ] || { echo "e2e: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done
command -v WebKitWebDriver >/dev/null || { echo "e2e: WebKitWebDriver is missing (scripts/deps.sh)" >&2; exit 1; }
# ORVEX_E2E_SKIP_NPM=1 keeps the installed packages (parallel runs must not reinstall them).
[ "${ORVEX_E2E_SKIP_NPM:-}" = 1 ] || (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
rm -rf "$ORVEX_BUILD_DIR/artifacts/e2e"
files=("$@")
[ ${#files[@]} -gt 0 ] || files=("$here"/flows/*.test.mjs)
cd "$here"
exec bash "$repo/scripts/with-session-bus.sh" \
  xvfb-run -a -s "-screen 0 1600x1000x24" \
  node --test --test-concurrency=1 --test-timeout=600000 "${files[@]}"
