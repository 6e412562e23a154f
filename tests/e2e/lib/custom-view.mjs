// The custom-folder view as the player sees it: the rows of the entry table (switch,
// kind icon, name, chunks, conflict badge, type badge, size, buttons), the figures, the
// conflict lines, and a recorder kept in the page that notes what goes by too quickly to
// poll: every "custom://backup" event the page received, every state of the backup and
// restore progress bar, and every toast.
import { PATIENCE } from './app.mjs'

function installRecorder() {
  if (window.__e2eCustom) return
  const rec = { events: [], bars: [], toasts: [] }
  window.__e2eCustom = rec
  window.addEventListener('orvex:event', (e) => {
    const d = e.detail
    if (d && d.event === 'custom://backup') rec.events.push({ at: Date.now(), ...d.payload })
  })
  const toastRecords = new Map()
  const look = () => {
    const bar = document.querySelector('[role="progressbar"][aria-label="Backup progress"], [role="progressbar"][aria-label="Restore progress"]')
    const state = bar ? { label: bar.getAttribute('aria-label'), value: bar.getAttribute('aria-valuenow') } : null
    const last = rec.bars.at(-1) ?? null
    if (JSON.stringify(state) !== JSON.stringify(last && { label: last.label, value: last.value }) && (state || last))
      rec.bars.push(state ? { at: Date.now(), ...state } : { at: Date.now(), label: null, value: null })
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

function readRows() {
  return Array.from(document.querySelectorAll('tr[data-entry]')).map((tr) => {
    const cells = tr.querySelectorAll('td')
    const name = cells[1].querySelector('span[title]')
    const icon = cells[1].querySelector('svg')
    const kind = ['folder', 'package', 'file'].find((k) => icon?.classList.contains(`lucide-${k}`)) ?? null
    const extra = Array.from(cells[1].querySelectorAll('span')).filter((s) => s !== name)
    return {
      name: tr.dataset.entry,
      on: tr.querySelector('[role="switch"]')?.getAttribute('aria-checked') === 'true',
      switchLabel: tr.querySelector('[role="switch"]')?.getAttribute('aria-label') ?? null,
      struck: name ? getComputedStyle(name).textDecorationLine.includes('line-through') : false,
      kind: { package: 'vpk', folder: 'folder', file: 'file' }[kind] ?? null,
      chunks: extra.find((s) => /chunks$/.test(s.innerText))?.innerText ?? null,
      conflicts: extra.find((s) => s.querySelector('svg'))?.innerText.trim() ?? null,
      type: cells[2].innerText.trim(),
      size: cells[3].innerText.trim(),
      buttons: Array.from(tr.querySelectorAll('button:not([role="switch"])')).map((b) => b.getAttribute('aria-label') || b.innerText.trim()),
      pack: tr.querySelector('[aria-label="Uninstall from the Content page"]') !== null,
    }
  })
}

export class CustomView {
  constructor(browser) {
    this.browser = browser
  }

  startRecording() {
    return this.browser.execute(installRecorder)
  }

  /** Where the records stand now; `since(mark)` gives what came after. */
  mark() {
    return this.browser.execute(() => {
      const r = window.__e2eCustom
      return { events: r.events.length, bars: r.bars.length, toasts: r.toasts.length }
    })
  }

  async since(mark) {
    const r = await this.browser.execute(() => window.__e2eCustom)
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

  /** The drawn rows of the entry table, in order (see readRows). */
  rows() {
    return this.browser.execute(readRows)
  }

  async row(name) {
    return (await this.rows()).find((r) => r.name === name) ?? null
  }

  /** Waits until `check(rows)` holds; `what` names the expectation. */
  async waitForRows(what, check) {
    let last = []
    await this.browser
      .waitUntil(async () => check((last = await this.rows())), { timeout: PATIENCE, interval: 100 })
      .catch(() => {
        throw new Error(`the table never showed ${what}; it showed ${JSON.stringify(last, null, 1)}`)
      })
    return last
  }

  /** The figures above the table by label, lower case: {entries, enabled, "total size", "conflicting files"}. */
  figures() {
    return this.browser.execute(() => {
      const out = {}
      for (const value of document.querySelectorAll('main .ln-figure')) out[value.nextElementSibling.innerText.trim().toLowerCase()] = value.innerText.trim()
      return out
    })
  }

  /** The conflict lines: [{path, entries}] as shown ("a · b"). */
  conflicts() {
    return this.browser.execute(() =>
      Array.from(document.querySelectorAll('[data-testid="conflicts"] li')).map((li) => ({
        path: li.querySelector('[data-part="path"]')?.innerText ?? null,
        entries: li.querySelector('[data-part="entries"]')?.innerText ?? li.innerText,
      })),
    )
  }

  /** A control of the row of `name` by its accessible name (its switch, "Show …", "Delete …"). */
  control(label) {
    return this.browser.$(`[aria-label=${JSON.stringify(label)}]`)
  }

  /** The open confirmation's text, or null. */
  confirmation() {
    return this.browser.execute(() => document.querySelector('[role="alertdialog"]')?.innerText ?? null)
  }

  /** A button of the open confirmation by its text. */
  confirmationButton(text) {
    return this.browser.$(`//*[@role="alertdialog"]//button[normalize-space(.)="${text}"]`)
  }
}
