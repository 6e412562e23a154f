// Layout: at the smallest window (900 x 600) and at the default one (1180 x 760), every
// row, field and button of the servers, settings and account views (signed out and
// signed in) can be scrolled to and is the element a click at its middle reaches
// (nothing covers it, nothing cuts it off), and the licences dialog fits the window.
// The world holds the whole load: 12 packs, 40 custom entries, 30 servers. The content
// view's cards and the custom folder's rows are swept by content-layout.test.mjs and
// custom-layout.test.mjs.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { signIn } from '../lib/account.mjs'
import { PATIENCE, screenshot } from '../lib/app.mjs'
import { packsInStates, publish, TWELVE_PACK_STATES } from '../lib/content-packs.mjs'
import { fillCustomFolders } from '../lib/custom-folder.mjs'
import { waitForViewContent } from '../lib/settled.mjs'
import { scrollToEnd, sweep, unreachable } from '../lib/survey.mjs'
import { button, go, press, waitForNoToasts } from '../lib/ui.mjs'
import { makeServers, notifications } from '../lib/world.mjs'
import { openWorld } from '../lib/world-setup.mjs'

const SERVERS = makeServers(30)
const SIZES = [
  [900, 600],
  [1180, 760],
]
const PACK_STATES = TWELVE_PACK_STATES
const PACK_ENTRIES = Object.values(PACK_STATES).filter((s) => s !== 'not_installed').length
const CUSTOM_ENTRIES = 40

// Controls each view must show (names in lower case; the sidebar's are in every view).
const SIDEBAR = ['content', 'custom folder', 'servers', 'account', 'settings', 'launch tf2', 'toggle theme']
const SETTINGS = [
  'choose…',
  'launch options',
  'save',
  'auto-update content',
  'download concurrency',
  'close to tray',
  'check for updates',
  'open logs',
  'view licenses',
  'quit',
]
const SERVER_CONTROLS = ['search servers', 'refresh']

let world
let browser
before(async () => {
  // Outdated packs stay outdated: nothing downloads while the views are swept.
  world = await openWorld({ servers: SERVERS, settings: { autoUpdateContent: false } })
  await publish(world.service, packsInStates(world.steam, PACK_STATES))
  // Installed packs are entries of the custom folders too.
  fillCustomFolders(world.steam, CUSTOM_ENTRIES - PACK_ENTRIES)
  browser = await world.launch()
})
after(() => world?.close())

// Every button, field, server row and list item; names in lower case (the stylesheet sets
// some texts in capitals).
const CONTROLS = {
  targets: 'button, input, tr[data-index], main li',
  group: { selector: 'tr[data-index]', prefix: 'row', keys: ['server', 'index'] },
  fieldLabels: true,
  lowerCase: true,
}

/** Shows `view` with its data, sweeps it, and checks every control was reached and the `wanted` ones were there. */
async function sweepView(view, size, wanted, expect = {}) {
  await go(browser, view)
  await waitForViewContent(browser, view, expect)
  await waitForNoToasts(browser)
  const seen = await sweep(browser, CONTROLS)
  assert.deepEqual(unreachable(seen), [], `${view} at ${size}`)
  const missing = [...SIDEBAR, ...wanted].filter((key) => !seen.has(key))
  assert.deepEqual(missing, [], `${view} at ${size}: never drawn; drawn were ${[...seen.keys()].join(', ')}`)
  return seen
}

async function resize(width, height) {
  await browser.setWindowSize(width, height)
  await browser.waitUntil(async () => (await browser.execute(() => innerWidth)) === width, { timeout: PATIENCE })
}

for (const [width, height] of SIZES) {
  const size = `${width} x ${height}`
  test(`at ${size} every row, field and button of the servers, settings and account views can be reached`, async () => {
    await resize(width, height)

    const servers = await sweepView('servers', size, SERVER_CONTROLS)
    await screenshot(browser, `layout-servers-${width}x${height}`)
    const rows = [...servers.keys()].filter((k) => /^row [^ ]+$/.test(k))
    assert.deepEqual(rows.sort(), SERVERS.map((s) => `row ${s.serverId}`).sort(), 'server rows seen')
    for (const { serverId } of SERVERS) assert.ok(servers.has(`row ${serverId} add favorite`), `row ${serverId} has no star`)

    await sweepView('settings', size, SETTINGS)
    await screenshot(browser, `layout-settings-${width}x${height}`)

    await sweepView('account', size, ['sign in through steam'], { signedIn: false })
    await screenshot(browser, `layout-account-${width}x${height}`)
  })

  test(`at ${size} the last server row takes a real click`, async () => {
    await go(browser, 'servers')
    const last = SERVERS.at(-1)
    const row = await browser.$(`tr[data-server="${last.serverId}"]`)
    // Scrolled to the end, the last row is drawn.
    await scrollToEnd(browser)
    await row.waitForExist({ timeout: PATIENCE })
    await press(await row.$('button[aria-label="Add favorite"]'))
    await browser.waitUntil(() => world.home.settings().favorites?.some((f) => f.address === last.address), { timeout: PATIENCE })
    await press(await (await browser.$(`tr[data-server="${last.serverId}"]`)).$('button[aria-label="Remove favorite"]'))
    await browser.waitUntil(() => (world.home.settings().favorites ?? []).length === 0, { timeout: PATIENCE })
  })

  test(`at ${size} the licences dialog fits the window, its text scrolls and its close button takes a click`, async () => {
    await go(browser, 'settings')
    await waitForViewContent(browser, 'settings')
    await press(await button(browser, 'View licenses'))
    const text = await browser.$('[data-testid="licenses-text"]')
    await browser.waitUntil(async () => (await text.getAttribute('aria-busy')) === 'false', { timeout: PATIENCE, timeoutMsg: 'the notices never loaded' })
    const shape = await browser.execute(() => {
      const dialog = document.querySelector('[role="dialog"]')
      const box = dialog.getBoundingClientRect()
      const pre = dialog.querySelector('[data-testid="licenses-text"]')
      pre.scrollTop = pre.scrollHeight
      const scrolled = pre.scrollTop
      pre.scrollTop = 0
      return {
        fits: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
        box: [box.left, box.top, box.right, box.bottom, innerWidth, innerHeight],
        overflows: pre.scrollHeight > pre.clientHeight,
        scrolled,
      }
    })
    assert.ok(shape.fits, `the dialog lies outside the window: ${JSON.stringify(shape.box)}`)
    // The release notices are far longer than the dialog: the text scrolls inside it.
    if (shape.overflows) assert.ok(shape.scrolled > 0, 'the notices do not scroll')
    await screenshot(browser, `layout-licences-${width}x${height}`)
    await press(await browser.$('//*[@role="dialog"]//button[normalize-space(.)="Close"]'))
    await browser.waitUntil(async () => !(await browser.$('[role="dialog"]').isExisting()), { timeout: PATIENCE, timeoutMsg: 'the dialog stayed' })
  })
}

test('signed in, every button and notification of the account view can be reached at both sizes', async () => {
  await signIn(world, browser)
  const items = notifications().items.map((n) => `item ${n.title.toLowerCase()}`)
  for (const [width, height] of SIZES) {
    await resize(width, height)
    await sweepView('account', `${width} x ${height}`, ['sign out', ...items], { signedIn: true })
    await screenshot(browser, `layout-account-signed-in-${width}x${height}`)
  }
})

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})
