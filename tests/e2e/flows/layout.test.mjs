// Layout: at the smallest window (900 x 600) and at the default one (1180 x 760), every
// row, field and button of the servers, settings and account views (signed out and
// signed in) can be scrolled to and is the element a click at its middle reaches
// (nothing covers it, nothing cuts it off); the licences dialog loads the notices, fits
// the window, shows every block of them in order when scrolled through (drawing only
// the blocks near the view), and the window keeps drawing frames while it opens, scrolls,
// follows a resize and closes; the content view's hero never scrolls inside itself; the
// custom folder's path, cut in the header, shows whole on hover and on keyboard focus.
// The world holds the whole load: 12 packs, 40 custom entries, 30 servers. The content
// view's cards and the custom folder's rows are swept by content-layout.test.mjs and
// custom-layout.test.mjs.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { signIn } from '../lib/account.mjs'
import { PATIENCE, screenshot } from '../lib/app.mjs'
import { packsInStates, publish, TWELVE_PACK_STATES } from '../lib/content-packs.mjs'
import { fillCustomFolders } from '../lib/custom-folder.mjs'
import { frameCost, framesDuring, waitForFrames } from '../lib/frames.mjs'
import { waitForViewContent } from '../lib/settled.mjs'
import { sweepNotices } from '../../../web/e2e/notices-sweep.mjs'
import { scrollToEnd, sweep, unreachable } from '../lib/survey.mjs'
import { button, go, mainText, press, waitForNoToasts, waitForText } from '../lib/ui.mjs'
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

  test(`at ${size} the licences dialog loads the notices, fits the window and shows them all in order when scrolled through; opening, scrolling, resizing and closing hold no frame up`, async (t) => {
    await go(browser, 'settings')
    await waitForViewContent(browser, 'settings')
    const [otherWidth, otherHeight] = SIZES.find(([w]) => w !== width)
    try {
      let shown = null
      await press(await button(browser, 'View licenses'))
      await browser
        .waitUntil(async () => (shown = await readNotices()).loaded, { timeout: PATIENCE })
        .catch(() => assert.fail(`the notices never loaded: ${JSON.stringify(shown)}`))
      assert.ok(shown.fits, `the dialog lies outside the window: ${JSON.stringify(shown.box)}`)
      // The notices are far longer than the dialog: the text scrolls inside it.
      assert.ok(shown.overflows, `the notices do not overflow their box: ${JSON.stringify(shown)}`)
      assertDrawnOnScreenOnly(shown, 'opened')
      // Only the blocks near the view hold their text: what the dialog shows is read by
      // scrolling through it, block by block, and is both texts whole and in order (not the
      // note of a build without them).
      const swept = await waitForFrames(
        browser,
        `const done = arguments[arguments.length - 1];
        (${sweepNotices})().then(${againstServedFiles}).then(done, (error) => done({ error: String(error), missing: ['the sweep failed'] }))`,
      )
      assert.deepEqual(swept.missing, [], `blocks never drawn while scrolling through: ${JSON.stringify(swept)}`)
      assert.deepEqual(swept.misplaced, [], `drawn blocks not next ones in the list: ${JSON.stringify(swept)}`)
      assert.ok(swept.sameAsFiles, `the notices shown differ from the files served: ${JSON.stringify(swept)}`)
      assert.deepEqual([swept.interfaceNotices, swept.nativeNotices], [true, true], `the notices: ${JSON.stringify(swept)}`)
      assert.ok(swept.blocks > 10 * MOST_BLOCKS_DRAWN && swept.mostDrawn <= MOST_BLOCKS_DRAWN, `${swept.mostDrawn} of ${swept.blocks} blocks drawn at once`)
      await closeDialog()

      // What the same dialog costs in this window with its text left out (its box kept
      // at full size): the backdrop, the fades, the window's own drawing. Taken twice and
      // each action at its better run: a pause of the machine's in a measure of the cost
      // would widen the bound below until nothing could fail it.
      await browser.execute(leaveNoticesOut, true)
      const bare = quickerOf(
        await licencesFrames(width, height, otherWidth, otherHeight, null),
        await licencesFrames(width, height, otherWidth, otherHeight, null),
      )
      await browser.execute(leaveNoticesOut, false)

      const stops = []
      const full = await licencesFrames(width, height, otherWidth, otherHeight, async () => {
        // Across the whole text, to its end and back, then a few wheel-sized steps.
        for (const to of [0.1, 0.3, 0.5, 0.7, 0.9, 1, 0.6, 0.2, 0, 'wheel', 'wheel', 'wheel', 'wheel', 'wheel']) {
          stops.push({ to, ...(await waitForFrames(browser, `(${scrollNotices})(${drawnLines}, arguments[0], arguments[arguments.length - 1])`, to)) })
        }
      })
      const end = stops.find((stop) => stop.to === 1)
      assert.ok(end.top > 0 && end.top >= end.max - 1, `the notices did not scroll to their end: ${JSON.stringify(end)}`)
      for (const stop of stops) assertDrawnOnScreenOnly(stop, `scrolled to ${stop.to}`)
      for (const [what, after] of Object.entries(full.shapes)) {
        assert.ok(after.fits, `${what}: the dialog lies outside the window: ${JSON.stringify(after.box)}`)
        assertDrawnOnScreenOnly(after, what)
      }

      // The text may hold a frame up by no more than the frame budget beyond what frames of
      // this dialog cost in this window without it, taken at the slowest such frame and
      // twice over: drawn in software on a busy machine, the blurred backdrop alone can take
      // a second a frame, and one frame can take twice as long as the next. A dialog that
      // lays its whole text out stops the window for seconds. The gaps are printed for
      // comparison.
      const bareWorst = Math.max(...Object.values(bare.frames).map((f) => f.longestGap))
      const allowed = 2 * bareWorst + TEXT_MARGIN_MS
      t.diagnostic(`longest gaps allowed ${allowed} ms; with the text ${JSON.stringify(gaps(full))}, without ${JSON.stringify(gaps(bare))}`)
      const stalls = Object.entries(full.frames)
        .filter(([, f]) => f.longestGap > allowed)
        .map(([what, f]) => `${what}: no frame for ${f.longestGap} ms, from ${f.at} ms in (${f.frames} frames in ${f.span} ms)`)
      assert.deepEqual(stalls, [], `the window stopped drawing for longer than ${allowed} ms; with the text ${JSON.stringify(full.frames)}, without ${JSON.stringify(bare.frames)}`)
      await screenshot(browser, `layout-licences-${width}x${height}`)
    } finally {
      await browser.execute(leaveNoticesOut, false)
      await closeDialog()
    }
  })

  test(`at ${size} the content view's hero never scrolls inside itself`, async () => {
    await resize(width, height)
    await go(browser, 'content')
    // The list draws only the cards near the visible part; the headline counts them all.
    await waitForText(browser, '6 packs to get', { where: mainText })
    const scrolled = await browser.execute(scrollEveryHeroPartIntoView)
    assert.ok(scrolled.parts > 5, `the hero holds only ${scrolled.parts} parts`)
    assert.deepEqual(scrolled.moved, [], 'scrolling a part of the hero into view scrolled the hero itself')
    await screenshot(browser, `layout-content-hero-${width}x${height}`)
  })

  test(`at ${size} the custom folder's path shows whole on keyboard focus and on hover`, async () => {
    await resize(width, height)
    await go(browser, 'custom')
    await waitForViewContent(browser, 'custom', { entries: CUSTOM_ENTRIES })
    const full = world.steam.customDir
    const path = await browser.$('[data-testid="custom-dir"]')
    const shape = await browser.execute((el) => ({ text: el.textContent, cut: el.scrollWidth > el.clientWidth }), path)
    assert.equal(shape.text, full)
    // The smallest window has no room for it: there the path is cut, which is why it needs the tooltip.
    if (width === 900) assert.ok(shape.cut, 'at 900 x 600 the path is not cut: this world shows nothing')

    // Reached with Tab from the sidebar, like any control.
    await browser.execute(() => document.querySelector('nav button[aria-current="page"]').focus())
    let focused = ''
    for (let presses = 0; presses < 20 && focused !== 'custom-dir'; presses++) {
      await browser.keys(['Tab'])
      focused = await browser.execute(() => document.activeElement?.dataset?.testid ?? document.activeElement?.tagName ?? '')
    }
    assert.equal(focused, 'custom-dir', 'Tab never reached the path')
    assert.equal(await waitForPathTooltip(full), full)
    await browser.keys(['Escape'])
    await browser.waitUntil(async () => (await browser.execute(pathTooltip)) === null, { timeout: PATIENCE, timeoutMsg: 'the tooltip stayed after Escape' })

    // The pointer on it, with the focus elsewhere.
    await browser.execute(() => document.activeElement?.blur())
    await path.moveTo()
    assert.equal(await waitForPathTooltip(full), full)
    await screenshot(browser, `layout-custom-path-${width}x${height}`)
    await (await browser.$('h1')).moveTo()
  })
}

/** What the notices may add to the dialog's slowest frame in this window: one frame's budget (see the licences test). */
const TEXT_MARGIN_MS = 100

/** The notices' blocks drawn at once: the box's height and one block beyond each edge. */
const MOST_BLOCKS_DRAWN = 6

function assertDrawnOnScreenOnly(shown, when) {
  assert.ok(shown.middleDrawn, `${when}: the middle of the notices' box shows no drawn text: ${JSON.stringify(shown)}`)
  assert.ok(shown.drawn <= MOST_BLOCKS_DRAWN && shown.blocks > 10 * MOST_BLOCKS_DRAWN, `${when}: ${shown.drawn} of ${shown.blocks} blocks drawn`)
  assert.deepEqual(shown.misplaced, [], `${when}: drawn blocks out of order or apart`)
  assert.ok(shown.textOnlyDrawn, `${when}: a block that is not drawn holds text: ${JSON.stringify(shown)}`)
}

/**
 * Opens the licences dialog, lets `scroll` scroll it (without it, the dialog is drawn anew
 * for as many frames), resizes the window to the other size and back, and closes the
 * dialog: the longest gap between frames during each, and the dialog's shape after each
 * resize.
 */
async function licencesFrames(width, height, otherWidth, otherHeight, scroll) {
  const frames = {}
  const shapes = {}
  frames['opening it'] = await framesDuring(browser, async () => {
    await press(await button(browser, 'View licenses'))
    await browser.waitUntil(async () => (await readNotices()).loaded, { timeout: PATIENCE, timeoutMsg: 'the notices never showed again' })
  })
  frames['scrolling the notices'] = scroll ? await framesDuring(browser, scroll) : await frameCost(browser, '[role="dialog"]', 14)
  for (const [w, h] of [
    [otherWidth, otherHeight],
    [width, height],
  ]) {
    frames[`resizing the window to ${w} x ${h}`] = await framesDuring(browser, () => resize(w, h))
    if (scroll) shapes[`resized to ${w} x ${h}`] = await readNotices()
  }
  frames['closing it'] = await framesDuring(browser, async () => {
    await press(await browser.$('//*[@role="dialog"]//button[normalize-space(.)="Close"]'))
    await browser.waitUntil(async () => !(await browser.$('[role="dialog"]').isExisting()), { timeout: PATIENCE, timeoutMsg: 'the dialog stayed' })
  })
  return { frames, shapes }
}

/** Two runs of licencesFrames as one: each action's frames from the run where its longest gap was shorter. */
function quickerOf(first, second) {
  const frames = Object.fromEntries(
    Object.entries(first.frames).map(([what, f]) => [what, second.frames[what].longestGap < f.longestGap ? second.frames[what] : f]),
  )
  return { frames, shapes: first.shapes }
}

/** The longest gap of each action, in milliseconds. */
function gaps({ frames }) {
  return Object.fromEntries(Object.entries(frames).map(([what, f]) => [what, f.longestGap]))
}

// In the page: while `on`, the notices' box keeps its full size but nothing inside it is
// laid out or drawn.
function leaveNoticesOut(on) {
  document.getElementById('notices-left-out')?.remove()
  if (!on) return
  const style = document.createElement('style')
  style.id = 'notices-left-out'
  style.textContent = '[data-testid="licenses-text"] { content-visibility: hidden; height: 60vh; }'
  document.head.appendChild(style)
}

/** A dialog a failed step left open is closed, so that the next test finds the window free. */
async function closeDialog() {
  if (!(await browser.$('[role="dialog"]').isExisting())) return
  await browser.keys(['Escape'])
  await browser.waitUntil(async () => !(await browser.$('[role="dialog"]').isExisting()), { timeout: PATIENCE, timeoutMsg: 'the dialog stayed' })
}

// In the page: whether the licences dialog shows the notices, and its shape; `drawnLines`
// travels along as an argument (the driver sends each function by itself).
function noticesShown(drawnLines) {
  const dialog = document.querySelector('[role="dialog"]')
  const box = dialog?.querySelector('[data-testid="licenses-text"]')
  if (!box) return { loaded: false, open: Boolean(dialog) }
  const rect = dialog.getBoundingClientRect()
  return {
    loaded: box.getAttribute('aria-busy') === 'false',
    fits: rect.left >= 0 && rect.top >= 0 && rect.right <= innerWidth && rect.bottom <= innerHeight,
    box: [rect.left, rect.top, rect.right, rect.bottom, innerWidth, innerHeight],
    overflows: box.scrollHeight > box.clientHeight,
    ...drawnLines(box),
  }
}

/** The licences dialog as `noticesShown` finds it. */
function readNotices() {
  return browser.execute(`return (${noticesShown})(${drawnLines})`)
}

// In the page: how many of the notices' blocks are drawn, of how many, whether the middle
// of the box shows a drawn one (the part on screen is drawn, and little else), whether
// only drawn blocks hold text, and where drawn blocks are not next ones in the list lying
// edge to edge.
function drawnLines(box) {
  const blocks = Array.from(box.querySelectorAll(':scope > span > span'))
  const drawn = blocks.map((block, index) => ({ block, index })).filter(({ block }) => !block.hidden)
  const rect = box.getBoundingClientRect()
  const middle = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2)
  const misplaced = []
  for (let k = 1; k < drawn.length; k++) {
    const [above, below] = [drawn[k - 1], drawn[k]]
    const gap = below.block.getBoundingClientRect().top - above.block.getBoundingClientRect().bottom
    if (below.index !== above.index + 1 || Math.abs(gap) > 1) misplaced.push(`${above.index} then ${below.index}, ${Math.round(gap)} px apart`)
  }
  return {
    blocks: blocks.length,
    drawn: drawn.length,
    middleDrawn: drawn.some(({ block }) => block === middle || block.contains(middle)),
    textOnlyDrawn: blocks.every((block) => !block.hidden || block.textContent === ''),
    misplaced,
  }
}

// In the page: what the notices sweep gathered (web/e2e/notices-sweep.mjs), held against the
// two files the dialog loads (joined by a blank line, in order), and whether it holds both
// headings. The text itself stays in the page.
async function againstServedFiles(swept) {
  const files = await Promise.all(['/THIRD_PARTY_NOTICES.txt', '/THIRD_PARTY_NOTICES_NATIVE.txt'].map(async (path) => (await fetch(path)).text()))
  const expected = files.join('\n\n')
  const shown = swept.text
  let differsAt = 0
  while (differsAt < shown.length && shown[differsAt] === expected[differsAt]) differsAt++
  const interfaceAt = shown.indexOf('third-party notices for the interface')
  const nativeAt = shown.indexOf('third-party notices for the native program')
  return {
    blocks: swept.blocks,
    mostDrawn: swept.mostDrawn,
    missing: swept.missing,
    misplaced: swept.misplaced,
    sameAsFiles: shown === expected,
    lengths: [shown.length, expected.length],
    differsAt: shown === expected ? null : [differsAt, shown.slice(differsAt, differsAt + 80), expected.slice(differsAt, differsAt + 80)],
    interfaceNotices: interfaceAt >= 0,
    nativeNotices: nativeAt > interfaceAt,
  }
}

// In the page (asynchronous): scrolls the notices to `to` (a share of the way to their end,
// or one wheel step on), and once the next frame has drawn it answers where the box stands
// and what of the notices is drawn; `drawnLines` travels along as an argument.
function scrollNotices(drawnLines, to, done) {
  const box = document.querySelector('[role="dialog"] [data-testid="licenses-text"]')
  const max = box.scrollHeight - box.clientHeight
  box.scrollTop = to === 'wheel' ? box.scrollTop + 120 : Math.round(to * max)
  requestAnimationFrame(() => requestAnimationFrame(() => done({ top: box.scrollTop, max: box.scrollHeight - box.clientHeight, ...drawnLines(box) })))
}

// In the page: scrolls every part of the content view's hero into view, aligned each way,
// and notes every time the hero itself scrolled (putting it back for the next part).
function scrollEveryHeroPartIntoView() {
  const hero = document.querySelector('main .ln-hero')
  const parts = Array.from(hero.querySelectorAll('*'))
  const moved = []
  for (const part of parts) {
    for (const block of ['start', 'center', 'end', 'nearest']) {
      part.scrollIntoView({ block, inline: 'nearest', behavior: 'instant' })
      if (hero.scrollTop !== 0 || hero.scrollLeft !== 0) {
        const name = part.getAttribute('aria-label') || part.textContent.trim().slice(0, 30) || part.tagName
        moved.push(`${name} (${block}): ${hero.scrollLeft},${hero.scrollTop}`)
        hero.scrollTop = 0
        hero.scrollLeft = 0
      }
    }
  }
  return { parts: parts.length, moved }
}

// In the page: the tooltip on screen, or null: its text, whether it lies inside the window,
// and whether the path names it as its description (what a screen reader reads with it).
function pathTooltip() {
  const tip = document.querySelector('[data-slot="tooltip-content"]')
  if (!tip) return null
  const path = document.querySelector('[data-testid="custom-dir"]')
  const rect = tip.getBoundingClientRect()
  return {
    text: tip.textContent,
    inWindow: rect.left >= 0 && rect.top >= 0 && rect.right <= innerWidth && rect.bottom <= innerHeight,
    describesPath: tip.getAttribute('role') === 'tooltip' && (path.getAttribute('aria-describedby') ?? '').split(' ').includes(tip.id),
    rect: [rect.left, rect.top, rect.right, rect.bottom],
  }
}

/** Waits for the tooltip to show `full` inside the window; answers what it shows. */
async function waitForPathTooltip(full) {
  let tip = null
  await browser
    .waitUntil(async () => (tip = await browser.execute(pathTooltip))?.text === full && tip.inWindow, { timeout: PATIENCE })
    .catch(() => assert.fail(`no tooltip with the whole path inside the window: ${JSON.stringify(tip)}`))
  assert.ok(tip.describesPath, `the tooltip is not the path's description: ${JSON.stringify(tip)}`)
  return tip.text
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
