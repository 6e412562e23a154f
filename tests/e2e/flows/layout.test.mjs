// Layout: at the smallest window (900 x 600) and at the default one (1180 x 760), every
// row and every button of every view can be scrolled to and is the element a click at
// its middle reaches (nothing covers it, nothing cuts it off). 30 servers fill the
// server list; the content-pack (12 packs) and custom-folder (40 entries) lists join
// when their commands exist.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { PATIENCE, screenshot, sleep } from '../lib/app.mjs'
import { VIEWS, go, mainText, press, waitForText } from '../lib/ui.mjs'
import { makeServers } from '../lib/world.mjs'
import { openWorld } from '../lib/world-setup.mjs'

const SERVERS = makeServers(30)
const SIZES = [
  [900, 600],
  [1180, 760],
]
const SETTLED = {
  content: 'Packs',
  custom: 'Custom folder',
  servers: 'servers online',
  account: 'Sign in with Steam',
  settings: 'Download concurrency',
}

let world
let browser
before(async () => {
  world = await openWorld({ servers: SERVERS })
  browser = await world.launch()
})
after(() => world?.close())

// In the page: scrolls the view's page body to `top` (or reports its height), then names
// every button and row on the page and whether a click at its middle reaches it.
function survey(top) {
  const main = document.querySelector('main')
  const scroller = Array.from(main.querySelectorAll('*')).find((e) => {
    const style = getComputedStyle(e)
    return /(auto|scroll)/.test(style.overflowY) && e.scrollHeight > e.clientHeight
  })
  if (scroller && top !== null) scroller.scrollTop = top
  const targets = Array.from(document.querySelectorAll('button, tr[data-index]'))
  const found = []
  for (const el of targets) {
    const rect = el.getBoundingClientRect()
    if (rect.width === 0 || rect.height === 0) continue
    const row = el.closest('tr[data-index]')
    const name = el.getAttribute('aria-label') || el.innerText.trim().split('\n')[0] || el.tagName
    const key = (row ? `row ${row.dataset.server ?? row.dataset.index}` : '') + (el === row ? '' : ` ${name}`)
    const x = rect.left + rect.width / 2
    const y = rect.top + rect.height / 2
    const inWindow = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight
    const hit = inWindow ? document.elementFromPoint(x, y) : null
    // A disabled button takes no pointer input, so the click passes to what holds it;
    // it is still reachable when nothing else lies on top of it.
    const disabled = el.disabled || el.getAttribute('aria-disabled') === 'true'
    const reachable = !!hit && (el.contains(hit) || (disabled && hit.contains(el)))
    found.push({ key: key.trim(), reachable })
  }
  return {
    found,
    scrollTop: scroller ? scroller.scrollTop : 0,
    height: scroller ? scroller.scrollHeight : 0,
    step: scroller ? Math.max(40, Math.floor(scroller.clientHeight / 2)) : 0,
  }
}

/** Every button and row the view shows at any scroll position, and whether each was reachable. */
async function sweep() {
  const seen = new Map()
  let top = 0
  for (let guard = 0; guard < 200; guard++) {
    await browser.execute(survey, top)
    // Long lists draw the rows near the new position after the scroll event.
    await browser.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
    await sleep(100)
    const { found, scrollTop, height, step } = await browser.execute(survey, null)
    for (const { key, reachable } of found) seen.set(key, (seen.get(key) ?? false) || reachable)
    if (step === 0 || scrollTop + step >= height || scrollTop < top) break
    top = scrollTop + step
  }
  await browser.execute(survey, 0)
  return seen
}

for (const [width, height] of SIZES) {
  test(`at ${width} x ${height} every row and button of every view can be reached`, async () => {
    await browser.setWindowSize(width, height)
    await browser.waitUntil(async () => (await browser.execute(() => innerWidth)) === width, { timeout: PATIENCE })
    for (const view of Object.keys(VIEWS)) {
      await go(browser, view)
      await waitForText(browser, SETTLED[view], { where: mainText })
      await screenshot(browser, `layout-${view}-${width}x${height}`)
      const seen = await sweep()
      const unreachable = [...seen].filter(([, ok]) => !ok).map(([key]) => key)
      assert.deepEqual(unreachable, [], `${VIEWS[view]} at ${width} x ${height}`)
      if (view === 'servers') {
        const rows = [...seen.keys()].filter((k) => /^row [^ ]+$/.test(k))
        assert.equal(rows.length, SERVERS.length, `server rows seen: ${rows.join(', ')}`)
      }
    }
  })

  test(`at ${width} x ${height} the last server row takes a real click`, async () => {
    await go(browser, 'servers')
    const last = SERVERS.at(-1)
    const row = await browser.$(`tr[data-server="${last.serverId}"]`)
    // Scrolled to the end, the last row is drawn.
    await browser.execute(() => {
      const main = document.querySelector('main')
      for (const e of main.querySelectorAll('*')) if (e.scrollHeight > e.clientHeight) e.scrollTop = e.scrollHeight
    })
    await row.waitForExist({ timeout: PATIENCE })
    await press(await row.$('button[aria-label="Add favorite"]'))
    await browser.waitUntil(() => world.home.settings().favorites?.some((f) => f.address === last.address), { timeout: PATIENCE })
    await press(await (await browser.$(`tr[data-server="${last.serverId}"]`)).$('button[aria-label="Remove favorite"]'))
    await browser.waitUntil(() => (world.home.settings().favorites ?? []).length === 0, { timeout: PATIENCE })
  })
}

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})
