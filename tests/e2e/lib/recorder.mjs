// A recorder kept in the page that notes what goes by too quickly to poll: every event of
// one name the page received, every state of the progress bars a view shows, and every
// toast. Each view says which event it follows and how it reads its bars.
import { PATIENCE } from './app.mjs'

// In the page: starts recording into window[name] (once); `lookAtBars(rec)` runs with
// every change to the page and appends to rec.bars what it finds new.
function installRecorder(name, event, lookAtBars) {
  if (window[name]) return
  const rec = { events: [], bars: [], toasts: [] }
  window[name] = rec
  window.addEventListener('orvex:event', (e) => {
    const d = e.detail
    if (d && d.event === event) rec.events.push({ at: Date.now(), ...d.payload })
  })
  const toastRecords = new Map()
  const look = () => {
    lookAtBars(rec)
    for (const t of document.querySelectorAll('[data-sonner-toast]')) {
      let r = toastRecords.get(t)
      if (!r) {
        r = { type: t.getAttribute('data-type'), text: '' }
        toastRecords.set(t, r)
        rec.toasts.push(r)
      }
      r.text = t.innerText
    }
  }
  new MutationObserver(look).observe(document.body, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: ['aria-valuenow', 'aria-label', 'data-type'],
  })
  look()
}

/** A view whose page keeps a recorder; `lookAtBars` runs in the page: a self-contained function of the records. */
export class RecordingView {
  constructor(browser, { name, event, lookAtBars }) {
    this.browser = browser
    this.name = name
    this.event = event
    this.lookAtBars = lookAtBars
  }

  startRecording() {
    // The bar reader travels as source, the way the driver sends any function to the page.
    return this.browser.execute(`return (${installRecorder})(arguments[0], arguments[1], ${this.lookAtBars})`, this.name, this.event)
  }

  /** Where the records stand now; `since(mark)` gives what came after. */
  mark() {
    return this.browser.execute((name) => {
      const r = window[name]
      return { events: r.events.length, bars: r.bars.length, toasts: r.toasts.length }
    }, this.name)
  }

  async since(mark) {
    const r = await this.browser.execute((name) => window[name], this.name)
    return { events: r.events.slice(mark.events), bars: r.bars.slice(mark.bars), toasts: r.toasts.slice(mark.toasts) }
  }

  /** Waits for a toast shown after `mark` whose text holds `text`; returns it ({type, text}). */
  async waitForToast(mark, text) {
    let seen = []
    await this.browser.waitUntil(
      async () => {
        seen = (await this.since(mark)).toasts
        return seen.some((t) => t.text.includes(text))
      },
      { timeout: PATIENCE * 2, timeoutMsg: `no toast with ${JSON.stringify(text)}; toasts since: ${JSON.stringify(seen)}` },
    )
    return seen.find((t) => t.text.includes(text))
  }
}
