// The content view as the player sees it: pack cards (badge, facts, actions, progress
// block), and a recorder kept in the page that notes what went by too quickly to poll:
// every "content://progress" event the page received, every value the cards' progress
// bars showed, and every toast.
import { PATIENCE, screenshot } from './app.mjs'
import { RecordingView } from './recorder.mjs'
import { press, setTheme, theme } from './ui.mjs'

// In the page: notes each card's progress bar whenever its value or label changes.
function lookAtPackBars(rec) {
  for (const bar of document.querySelectorAll('article[data-pack] [role="progressbar"]')) {
    const key = bar.closest('article[data-pack]').dataset.pack
    const raw = bar.getAttribute('aria-valuenow')
    const value = raw === null ? null : Number(raw)
    const label = bar.getAttribute('aria-label')
    const text = bar.parentElement ? bar.parentElement.innerText : ''
    const last = rec.bars.findLast((b) => b.key === key)
    if (!last || last.value !== value || last.label !== label) rec.bars.push({ at: Date.now(), key, value, label, text })
  }
}

export class ContentView extends RecordingView {
  constructor(browser) {
    super(browser, { name: '__e2eContent', event: 'content://progress', lookAtBars: lookAtPackBars })
  }

  /**
   * Presses a control of the view, then puts the window's root back where a player sees
   * it: the cards' screen-reader texts overflow the root (the page body that scrolls
   * them is not their containing block), so the press's scrollIntoView also moves the
   * whole window up, which no wheel or key of the player does (the root hides overflow).
   */
  async press(element) {
    await press(element)
    await this.browser.execute(() => {
      document.scrollingElement.scrollTop = 0
    })
  }

  /** Waits until `check(records since mark)` holds. */
  async waitForRecords(mark, what, check, timeout = PATIENCE * 2) {
    let last
    await this.browser.waitUntil(async () => check((last = await this.since(mark))), { timeout, interval: 100 }).catch(() => {
      throw new Error(`timed out waiting for ${what}; events: ${JSON.stringify(last?.events.slice(-5))}`)
    })
    return last
  }

  /** The card as the player reads it, or null when it is not on the page. */
  card(key) {
    return this.browser.execute((k) => {
      const article = document.querySelector(`article[data-pack="${k}"]`)
      if (!article) return null
      return {
        name: article.querySelector('h3')?.innerText ?? '',
        badge: article.querySelector('h3')?.nextElementSibling?.innerText ?? '',
        facts: article.querySelector('[data-testid="pack-facts"]')?.innerText ?? '',
        actions: Array.from(article.querySelectorAll('button')).map((b) => ({
          name: b.getAttribute('aria-label') || b.innerText.trim(),
          // A disabled icon button stays focusable for its tooltip: it says so with aria-disabled.
          enabled: !b.disabled && b.getAttribute('aria-disabled') !== 'true',
        })),
        progress: article.querySelector('[data-testid="pack-progress"]')?.innerText ?? null,
        text: article.innerText,
      }
    }, key)
  }

  /** The names of the card's buttons, "-" marking a disabled one ("Verify files-"). */
  async actions(key) {
    const card = await this.card(key)
    return card ? card.actions.map((a) => a.name + (a.enabled ? '' : '-')) : null
  }

  /** Waits until the card satisfies `check(card)`; `what` names the expectation. */
  async waitForCard(key, what, check) {
    let last = null
    await this.browser
      .waitUntil(async () => {
        last = await this.card(key)
        return check(last)
      }, { timeout: PATIENCE * 2, interval: 100 })
      .catch(() => {
        throw new Error(`card ${key} never showed ${what}; it showed ${JSON.stringify(last)}`)
      })
    return last
  }

  /** Waits until the card is idle with `badge` and exactly `actions` (see `actions`). */
  waitForIdle(key, badge, actions) {
    const wanted = JSON.stringify(actions)
    return this.waitForCard(key, `${badge} with ${wanted}`, (c) => {
      if (!c || c.badge !== badge || c.progress !== null) return false
      return JSON.stringify(c.actions.map((a) => a.name + (a.enabled ? '' : '-'))) === wanted
    })
  }

  /** A button of a card by its visible text or accessible name. */
  button(key, name) {
    return this.browser.$(`//article[@data-pack="${key}"]//button[@aria-label="${name}" or normalize-space(.)="${name}"]`)
  }

  /** Whether a button takes presses (a disabled one stays focusable, marked aria-disabled). */
  async enabled(element) {
    return (await element.isEnabled()) && (await element.getAttribute('aria-disabled')) !== 'true'
  }

  headline() {
    return this.browser.execute(() => document.querySelector('[data-testid="content-headline"]')?.innerText ?? '')
  }

  /** The hero's figures by label: {Packs, Installed, "Free space"}. */
  figures() {
    return this.browser.execute(() => {
      const out = {}
      for (const value of document.querySelectorAll('.ln-figure')) out[value.nextElementSibling.innerText.trim().toLowerCase()] = value.innerText.trim()
      return out
    })
  }

  /** The keys of the cards on the page, in order. */
  keys() {
    return this.browser.execute(() => Array.from(document.querySelectorAll('article[data-pack]')).map((a) => a.dataset.pack))
  }
}

/**
 * A picture in the current theme and one in the other, named content-<name>-<theme>.
 * Toasts of earlier steps are let go first (for a few seconds at most), unless the
 * state is a passing one (`keepToasts`).
 */
export async function screenshotBothThemes(browser, name, { keepToasts = false } = {}) {
  if (!keepToasts) {
    await browser
      .waitUntil(() => browser.execute(() => document.querySelector('[data-sonner-toast]') === null), { timeout: 8000, interval: 200 })
      .catch(() => {})
  }
  const first = await theme(browser)
  const other = first === 'dark' ? 'light' : 'dark'
  await screenshot(browser, `content-${name}-${first}`)
  await setTheme(browser, other)
  await screenshot(browser, `content-${name}-${other}`)
  await setTheme(browser, first)
}
