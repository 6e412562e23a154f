#!/usr/bin/env bash
# Installs, builds and tests the web interface; any failure fails the whole run.
# Needs node, npm and Debian's chromium on the PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
# Vite 8 needs Node.js 20.19 or later (Debian 12's own nodejs is 18).
node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' ||
  { echo "web: Node.js 20.19 or later is required, found $(node --version)" >&2; exit 1; }
command -v chromium >/dev/null || { echo "web: the browser tests need Debian's chromium (apt-get install chromium)" >&2; exit 1; }
# The native build has just installed and built the interface (type check included) when
# scripts/test.sh calls this; doing it again would only cost minutes on a small machine.
if [ "${ORVEX_WEB_BUILT:-}" != 1 ] || [ ! -f dist/index.html ]; then
  npm ci --no-audit --no-fund
  npm run build
fi
npm test
npm run e2e
