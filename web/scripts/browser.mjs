// Starts Debian's chromium through playwright-core (which cannot download a browser of its own here).
import { execFileSync } from 'node:child_process'
import { chromium } from 'playwright-core'

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

export function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      const found = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim()
      if (found) return found
    } catch {
      // try the next name
    }
  }
  throw new Error('chromium not found: install the Debian package "chromium"')
}

/**
 * A fresh browser (playwright gives it an empty temporary profile). Each
 * newPage() opens in a context of its own, so storage never leaks between
 * pages; its window is 1180 x 760 (the desktop window's size) unless given.
 */
export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: CHROMIUM_FLAGS })
  return {
    browser,
    async newPage({ width = 1180, height = 760 } = {}) {
      const context = await browser.newContext({ viewport: { width, height } })
      const page = await context.newPage()
      // The last page's context may still be closing when the browser is: it goes with it.
      page.on('close', () => context.close().catch(() => {}))
      return page
    },
    close: () => browser.close(),
  }
}
