// A view counts as shown once the data it lists has arrived and is drawn, not once its
// title is up: pictures and layout sweeps of a view still loading prove nothing.
import { PATIENCE } from './app.mjs'
import { ContentView } from './content-view.mjs'
import { CustomView } from './custom-view.mjs'

/** What each view draws from its data; null while it is still loading. */
function drawn(view) {
  const main = document.querySelector('main')
  const text = (selector) => main.querySelector(selector)?.innerText.trim() ?? ''
  switch (view) {
    case 'servers':
      return main.querySelector('tr[data-server]') && /servers online/.test(main.innerText) ? { rows: main.querySelectorAll('tr[data-server]').length } : null
    case 'settings': {
      const concurrency = main.querySelector('input[aria-label="Download concurrency"]')
      const ready = main.querySelector('[data-testid="steam-line"]') && concurrency && !concurrency.disabled && concurrency.value !== '' && text('[data-testid="update-status"]') !== ''
      return ready ? { steam: text('[data-testid="steam-line"]') } : null
    }
    case 'account': {
      if (/Sign in with Steam/i.test(main.innerText)) return { signedIn: false, notifications: 0 }
      const items = main.querySelectorAll('section[aria-labelledby="notifications-heading"] li')
      return items.length > 0 ? { signedIn: true, notifications: items.length } : null
    }
    default:
      return null
  }
}

/**
 * Waits until `view` shows its data. `expect` names what that is: for "content" the
 * pack keys in order (each card idle), for "custom" the number of entries (the figure,
 * and rows drawn), for "account" whether signed in.
 */
export async function waitForViewContent(browser, view, expect = {}) {
  let last = null
  const check = {
    content: async () => {
      const cards = new ContentView(browser)
      const keys = await cards.keys()
      last = { keys, headline: await cards.headline() }
      if (JSON.stringify(keys) !== JSON.stringify(expect.packs)) return false
      for (const key of keys) if ((await cards.card(key))?.progress !== null) return false
      return true
    },
    custom: async () => {
      const table = new CustomView(browser)
      last = { figures: await table.figures(), rows: (await table.rows()).length }
      return last.figures.entries === String(expect.entries) && last.rows > 0
    },
    servers: async () => (last = await browser.execute(drawn, 'servers')) !== null,
    settings: async () => (last = await browser.execute(drawn, 'settings')) !== null,
    account: async () => {
      last = await browser.execute(drawn, 'account')
      return last !== null && last.signedIn === (expect.signedIn ?? false)
    },
  }[view]
  await browser.waitUntil(check, { timeout: PATIENCE, interval: 100 }).catch(() => {
    throw new Error(`the ${view} view never showed its data ${JSON.stringify(expect)}; it showed ${JSON.stringify(last)}`)
  })
}
