// The custom-folder view as the player sees it: the rows of the entry table (switch,
// kind icon, name, chunks, conflict badge, type badge, size, buttons), the figures, the
// conflict lines, and a recorder kept in the page that notes what goes by too quickly to
// poll: every "custom://backup" event the page received, every state of the backup and
// restore progress bar, and every toast.
import { PATIENCE } from './app.mjs'
import { RecordingView } from './recorder.mjs'

// In the page: notes each state of the backup or restore progress bar, and its leaving.
function lookAtBackupBar(rec) {
  const bar = document.querySelector('[role="progressbar"][aria-label="Backup progress"], [role="progressbar"][aria-label="Restore progress"]')
  const state = bar ? { label: bar.getAttribute('aria-label'), value: bar.getAttribute('aria-valuenow') } : null
  const last = rec.bars.at(-1) ?? null
  if (JSON.stringify(state) !== JSON.stringify(last && { label: last.label, value: last.value }) && (state || last))
    rec.bars.push(state ? { at: Date.now(), ...state } : { at: Date.now(), label: null, value: null })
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

export class CustomView extends RecordingView {
  constructor(browser) {
    super(browser, { name: '__e2eCustom', event: 'custom://backup', lookAtBars: lookAtBackupBar })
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
