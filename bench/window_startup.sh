#!/usr/bin/env bash
# The window start-up benchmark (bench/window_startup.mjs) under Xvfb in a session bus of
# its own: bash bench/window_startup.sh [BUILD_DIR]. The program is BUILD_DIR/orvex-desktop
# (default build); the yardstick window shows the interface built into web/dist, or the
# folder ORVEX_WEB_DIST names when the build embedded another. BENCH_RUNS: runs (default 5).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
export ORVEX_BUILD_DIR="$(cd "${1:-$repo/build}" && pwd)"
[ "${ORVEX_E2E_SKIP_NPM:-}" = 1 ] || (cd "$repo/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
exec bash "$repo/scripts/with-session-bus.sh" xvfb-run -a -s "-screen 0 1600x1000x24" node "$repo/bench/window_startup.mjs"
