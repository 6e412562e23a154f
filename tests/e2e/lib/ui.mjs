// What the player sees and does, in the words of the interface: the sidebar, texts
// on screen, toasts, the theme button.
import { Key } from 'webdriverio'
import { PATIENCE } from './app.mjs'

export const VIEWS = {
  content: 'Content',
  custom: 'Custom folder',
  servers: 'Servers',
  account: 'Account',
  settings: 'Settings',
}

function xpathText(text) {
  return text.includes('"') ? `'${text}'` : `"${text}"`
}

/** Chooses a view in the sidebar and waits until it is the current one. */
export async function go(browser, view) {
  const label = VIEWS[view]
  const button = await browser.$(`//nav//button[normalize-space(.)=${xpathText(label)}]`)
  await button.click()
  await browser.waitUntil(async () => (await button.getAttribute('aria-current')) === 'page', {
    timeout: PATIENCE,
    timeoutMsg: `${label} never became the current view`,
  })
  await browser.waitUntil(async () => (await browser.getUrl()).endsWith('#' + view), { timeout: PATIENCE })
}

/** The sidebar entry that is the current view. */
export async function currentView(browser) {
  const current = await browser.$('nav [aria-current="page"]')
  return (await current.getText()).trim()
}

export function mainText(browser) {
  return browser.execute(() => document.querySelector('main')?.innerText ?? document.body.innerText)
}

export function pageText(browser) {
  return browser.execute(() => document.body.innerText)
}

// Texts compare without letter case: the stylesheet sets headings in capitals, and
// the page's visible text carries them so.
function shows(seen, text) {
  return typeof text === 'string' ? seen.toLowerCase().includes(text.toLowerCase()) : text.test(seen)
}

export async function waitForText(browser, text, { timeout = PATIENCE, where = pageText } = {}) {
  let last = ''
  try {
    await browser.waitUntil(
      async () => {
        last = await where(browser)
        return shows(last, text)
      },
      { timeout },
    )
  } catch {
    throw new Error(`never saw ${text}; the page said:\n${last.slice(0, 3000)}`)
  }
  return last
}

export async function waitForNoText(browser, text, { timeout = PATIENCE, where = pageText } = {}) {
  await browser.waitUntil(async () => !shows(await where(browser), text), {
    timeout,
    timeoutMsg: `${text} stayed on screen`,
  })
}

/** A button by its visible text (exact, spaces folded). */
export function button(browser, text, scope = '') {
  return browser.$(`${scope}//button[normalize-space(.)=${xpathText(text)}]`)
}

/** A button by its accessible name. */
export function labelled(browser, label) {
  return browser.$(`[aria-label=${JSON.stringify(label)}]`)
}

/** Texts of the toasts on screen. */
export function toasts(browser) {
  return browser.execute(() => Array.from(document.querySelectorAll('[data-sonner-toast]')).map((t) => t.innerText))
}

export async function waitForToast(browser, text) {
  let seen = []
  await browser.waitUntil(
    async () => {
      seen = await toasts(browser)
      return seen.some((t) => t.includes(text))
    },
    { timeout: PATIENCE, timeoutMsg: `no toast with ${text}; toasts: ${JSON.stringify(seen)}` },
  )
}

/** "dark" or "light": the class the page carries. */
export function theme(browser) {
  return browser.execute(() => (document.documentElement.classList.contains('dark') ? 'dark' : 'light'))
}

export async function setTheme(browser, wanted) {
  if ((await theme(browser)) === wanted) return
  await press(await labelled(browser, 'Toggle theme'))
  await browser.waitUntil(async () => (await theme(browser)) === wanted, { timeout: PATIENCE })
}

/**
 * Invokes a command the way the interface does, from inside the page: {ok, value} or
 * {ok: false, refusal}. (A result with an "error" member would read as the driver's own
 * error, so the refusal is named otherwise.)
 */
export function invokeFromPage(browser, command, args = {}) {
  return browser.execute(
    async (cmd, a) => {
      try {
        return { ok: true, value: await window.__ORVEX_IPC__.invoke(cmd, a) }
      } catch (error) {
        return { ok: false, refusal: error }
      }
    },
    command,
    args,
  )
}

/**
 * Scrolls a control into the middle of its scrolling area and clicks it. The driver's
 * own scrolling moves only the document, and the views scroll inside their page body.
 * A control near the window's lower edge may lie under a toast for a few seconds: the
 * press waits until nothing covers the control's middle, as a player would.
 */
export async function press(element) {
  await element.scrollIntoView({ block: 'center', behavior: 'instant' })
  const browser = browserOf(element)
  const deadline = Date.now() + PATIENCE
  for (;;) {
    await browser
      .waitUntil(() => browser.execute(uncovered, element), { timeout: PATIENCE, interval: 100 })
      .catch(() => {}) // the click below then names what is in the way
    try {
      await element.click()
      return
    } catch (error) {
      // A toast may slide in between the look and the click: look again.
      if (!/element click intercepted/.test(error.message) || Date.now() > deadline) throw error
    }
  }
}

/** Whether the point a click aims at (the element's middle) hits the element itself. */
function uncovered(element) {
  const box = element.getBoundingClientRect()
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
  return hit !== null && element.contains(hit)
}

function browserOf(element) {
  let node = element
  while (node.parent) node = node.parent
  return node
}

/** Replaces a text box's text by typing, as a player would (React sees only typed changes). */
export async function typeInto(browser, element, text) {
  await press(element)
  await browser.keys([Key.Ctrl, 'a'])
  await browser.keys(['Backspace'])
  if (text) await element.addValue(text)
}

/**
 * Waits until the dialog `selector` finds is open and done fading in, with its backdrop: a
 * picture taken, or a text read, while it still fades shows it half there.
 */
export async function waitForDialogShown(browser, selector) {
  let last = null
  await browser
    .waitUntil(
      async () => {
        last = await browser.execute((sel) => {
          const dialog = document.querySelector(sel)
          if (!dialog) return 'no dialog'
          if (dialog.getAttribute('data-state') !== 'open') return `state ${dialog.getAttribute('data-state')}`
          const moving = [dialog, ...document.querySelectorAll('.ln-overlay')].flatMap((e) => e.getAnimations())
          return moving.length === 0 ? 'shown' : `${moving.length} animations running`
        }, selector)
        return last === 'shown'
      },
      { timeout: PATIENCE, interval: 50 },
    )
    .catch(() => {
      throw new Error(`the dialog ${selector} was never shown whole: ${last}`)
    })
}

/** Waits until no toast is on screen (they leave after a few seconds), so none covers a control or a picture. */
export async function waitForNoToasts(browser, timeout = PATIENCE) {
  let seen = []
  await browser.waitUntil(
    async () => {
      seen = await toasts(browser)
      return seen.length === 0
    },
    { timeout, interval: 200, timeoutMsg: `toasts stayed: ${JSON.stringify(seen)}` },
  )
}
