// Reachability sweeps: scroll a view's page body from top to bottom and note, for every
// control and row drawn on the way, whether a click at its middle reaches it (nothing
// covers it, nothing cuts it off). The views scroll inside their page body, not the
// document, and long lists draw only the rows near the scroll position.
import { PATIENCE } from './app.mjs'

/**
 * What a survey looks for, and how it names what it finds:
 * - `targets`: the elements to look at (a selector);
 * - `group`: the rows or cards whose controls are named by them: `selector`, the `prefix`
 *   of their names and the data attributes that name them (`keys`, the first present wins);
 * - `fieldLabels`: a control may be named by its label element;
 * - `lowerCase`: names are trimmed and in lower case (the stylesheet sets some texts in capitals).
 * A control outside any group goes by its accessible name or first line of text; a list
 * item outside any group as `item <first line>`.
 */
export const CARDS = { targets: 'button, article[data-pack]', group: { selector: 'article[data-pack]', prefix: 'pack', keys: ['pack'] } }
export const ENTRY_ROWS = { targets: 'button, tr[data-entry]', group: { selector: 'tr[data-entry]', prefix: 'row', keys: ['entry'] } }

// In the page: scrolls the view's page body to `top` (or leaves it, for null), then names
// every target on the page after `spec` and whether a click at its middle reaches it.
function survey(top, spec) {
  const main = document.querySelector('main')
  const scroller = Array.from(main.querySelectorAll('*')).find((e) => {
    const style = getComputedStyle(e)
    return /(auto|scroll)/.test(style.overflowY) && e.scrollHeight > e.clientHeight
  })
  if (scroller && top !== null) scroller.scrollTop = top
  const found = []
  for (const el of document.querySelectorAll(spec.targets)) {
    const rect = el.getBoundingClientRect()
    if (rect.width === 0 || rect.height === 0) continue
    const group = el.closest(spec.group.selector)
    const label =
      el.getAttribute('aria-label') || (spec.fieldLabels && el.labels?.[0]?.innerText) || el.innerText?.trim().split('\n')[0] || el.tagName
    let key
    if (group) key = `${spec.group.prefix} ${spec.group.keys.map((k) => group.dataset[k]).find((v) => v !== undefined)}` + (el === group ? '' : ` ${label}`)
    else if (el.tagName === 'LI') key = `item ${el.innerText.trim().split('\n')[0]}`
    else key = label
    const x = rect.left + rect.width / 2
    const y = rect.top + rect.height / 2
    const inWindow = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight
    const hit = inWindow ? document.elementFromPoint(x, y) : null
    // A disabled control takes no pointer input, so the click passes to what holds it;
    // it is still reachable when nothing else lies on top of it.
    const disabled = el.disabled || el.getAttribute('aria-disabled') === 'true'
    const reachable = !!hit && (el.contains(hit) || (disabled && hit.contains(el)))
    found.push({ key: spec.lowerCase ? key.trim().toLowerCase() : key, reachable })
  }
  return {
    found,
    scrollTop: scroller ? scroller.scrollTop : 0,
    height: scroller ? scroller.scrollHeight : 0,
    step: scroller ? Math.max(40, Math.floor(scroller.clientHeight / 2)) : 0,
  }
}

// In the page: whether every long list has drawn the rows in the part of it that is in
// view. A list keeps the room of the rows it does not draw as spacers (anything among its
// children without a row index); none of them may lie in view.
function listsDrawn() {
  for (const list of document.querySelectorAll('main [data-page-list]')) {
    if (list.dataset.count === '0') continue // only the text saying the list is empty
    const scroller = list.closest('[data-page-body]')
    const view = scroller ? scroller.getBoundingClientRect() : { top: 0, bottom: innerHeight }
    const top = Math.max(view.top, 0)
    const bottom = Math.min(view.bottom, innerHeight)
    for (const child of list.children) {
      if (child.hasAttribute('data-index')) continue
      const box = child.getBoundingClientRect()
      if (box.height > 0 && box.bottom > top + 1 && box.top < bottom - 1) return false
    }
  }
  return true
}

/** Waits until the long lists have drawn the rows in view (they do so after a scroll event). */
export async function waitForListsDrawn(browser) {
  await browser.waitUntil(() => browser.execute(listsDrawn), { timeout: PATIENCE, interval: 20 }).catch(() => {
    throw new Error('a long list left rows in view undrawn')
  })
}

/** Scrolls the view's page body to `top` (null leaves it) and surveys what is drawn there. */
export function surveyAt(browser, spec, top) {
  return browser.execute(survey, top, spec)
}

/**
 * Every target the view shows at any scroll position, named after `spec`, and whether
 * each was reachable at least once; leaves the view scrolled to its top.
 */
export async function sweep(browser, spec) {
  const seen = new Map()
  let top = 0
  for (let guard = 0; guard < 200; guard++) {
    await surveyAt(browser, spec, top)
    await waitForListsDrawn(browser)
    const { found, scrollTop, height, step } = await surveyAt(browser, spec, null)
    for (const { key, reachable } of found) seen.set(key, (seen.get(key) ?? false) || reachable)
    if (step === 0 || scrollTop + step >= height || scrollTop < top) break
    top = scrollTop + step
  }
  await surveyAt(browser, spec, 0)
  return seen
}

/** The keys of a sweep that were never reachable. */
export function unreachable(seen) {
  return [...seen].filter(([, ok]) => !ok).map(([key]) => key)
}

/** Scrolls everything that scrolls in the view to its end, so the last rows are drawn. */
export function scrollToEnd(browser) {
  return browser.execute(() => {
    const main = document.querySelector('main')
    for (const e of main.querySelectorAll('*')) if (e.scrollHeight > e.clientHeight) e.scrollTop = e.scrollHeight
  })
}
