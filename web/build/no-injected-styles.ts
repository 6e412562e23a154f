// The window's content security policy refuses style elements added at run
// time, so libraries that inject their own stylesheet are neutralised here
// and their CSS is imported as a file instead (see src/index.css).
import { fileURLToPath } from 'node:url'
import type { Plugin } from 'vite'

const SONNER = /[\\/]node_modules[\\/]sonner[\\/]dist[\\/]index\.m?js$/
const INSERT_CSS = 'function __insertCSS(code) {'

export function noInjectedStyles(): Plugin {
  return {
    name: 'orvex-no-injected-styles',
    enforce: 'pre',
    config() {
      return {
        resolve: {
          alias: [
            {
              // Scroll locking injects a style element; the page never scrolls as a whole, so a passthrough suffices.
              find: /^react-remove-scroll$/,
              replacement: fileURLToPath(new URL('../src/lib/remove-scroll-passthrough.tsx', import.meta.url)),
            },
          ],
        },
      }
    },
    transform(code, id) {
      if (!SONNER.test(id)) return null
      if (!code.includes(INSERT_CSS)) {
        this.error('sonner no longer defines __insertCSS; check how it injects its stylesheet')
      }
      return { code: code.replace(INSERT_CSS, `${INSERT_CSS} return;`), map: null }
    },
  }
}
