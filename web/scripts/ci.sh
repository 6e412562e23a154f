#!/usr/bin/env bash
# Installs, builds and tests the web interface; any failure fails the whole run.
# Needs node, npm and Debian's chromium on the PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
npm ci --no-audit --no-fund
npm run build
npm test
npm run e2e
