// Every view in the real window, in both themes, with the data each view lists (packs in
// every status, custom entries with conflicts, servers, the signed-in account; the account
// signed out too). Each state is checked as its picture shows it: nothing drawn past the
// window's sides, nothing scrolling sideways, the view's key texts wholly in view and
// uncovered, the content hero not scrolled inside itself. The pictures are kept under
// <build>/artifacts/e2e as view-<view>-<theme>.png and view-account-signed-out-<theme>.png.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { signIn } from '../lib/account.mjs'
import { screenshot } from '../lib/app.mjs'
import { packsInStates, publish } from '../lib/content-packs.mjs'
import { fillCustomFolders } from '../lib/custom-folder.mjs'
import { waitForViewContent } from '../lib/settled.mjs'
import { VIEWS, go, setTheme, waitForNoToasts } from '../lib/ui.mjs'
import { ACCOUNT, makeServers } from '../lib/world.mjs'
import { openWorld } from '../lib/world-setup.mjs'

const PACK_STATES = { core: 'installed', hud: 'not_installed', maps: 'outdated', mvm: 'disabled', spray: 'installed' }
const HAND_ENTRIES = 12
const CUSTOM_ENTRIES = HAND_ENTRIES + Object.values(PACK_STATES).filter((s) => s !== 'not_installed').length

let world
let browser
before(async () => {
  // Outdated packs stay outdated: the pictures show them so.
  world = await openWorld({ servers: makeServers(12), settings: { autoUpdateContent: false } })
  await publish(world.service, packsInStates(world.steam, PACK_STATES))
  fillCustomFolders(world.steam, HAND_ENTRIES)
  browser = await world.launch()
})
after(() => world?.close())

/** Texts each view must show in its picture: its news at the top and its first items. */
function keyTexts() {
  return {
    content: ['2 packs to get', 'Orvex Core', 'Orvex Hud'],
    custom: ['Conflicting files', 'hud-03'],
    servers: [`${world.servers.filter((s) => s.live).length} servers online`, 'Orvex #1 | '],
    account: [ACCOUNT.user.name, 'Giveaway won'],
    settings: [world.steam.gameDir, 'Launch options'],
  }
}

/** What each view must show before its picture is taken. */
const EXPECT = {
  content: { packs: Object.keys(PACK_STATES) },
  custom: { entries: CUSTOM_ENTRIES },
  servers: {},
  account: { signedIn: true },
  settings: {},
}

// In the page: what a picture of the window would show wrong. Anything drawn past the
// window's left or right edge (as far as what holds it lets it show), anything that
// scrolls sideways, each of `texts` not wholly in view or covered, and the content
// view's hero scrolled inside itself.
function lookAtWindow(texts) {
  const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).slice(0, 3).join('.') : '')
  const faults = []
  const root = document.scrollingElement
  if (root.scrollWidth > root.clientWidth + 1) faults.push(`the window is ${root.scrollWidth - root.clientWidth}px too wide`)
  for (const el of document.body.querySelectorAll('*')) {
    const style = getComputedStyle(el)
    if (/(auto|scroll)/.test(style.overflowX) && el.scrollWidth > el.clientWidth + 1) faults.push(`${name(el)} scrolls sideways by ${el.scrollWidth - el.clientWidth}px`)
    const box = el.getBoundingClientRect()
    if (box.width === 0 || box.height === 0) continue
    let left = box.left
    let right = box.right
    for (let holder = el.parentElement; holder && left < right; holder = holder.parentElement) {
      if (getComputedStyle(holder).overflowX === 'visible') continue
      const clip = holder.getBoundingClientRect()
      left = Math.max(left, clip.left)
      right = Math.min(right, clip.right)
    }
    if (left < right && (left < -1 || right > innerWidth + 1)) faults.push(`${name(el)} is drawn from ${Math.round(left)} to ${Math.round(right)}px of ${innerWidth}`)
  }
  for (const text of texts) {
    const wanted = text.toLowerCase()
    const holders = Array.from(document.querySelectorAll('main *')).filter((el) => el.innerText?.toLowerCase().includes(wanted))
    const el = holders.find((h) => !Array.from(h.children).some((c) => c.innerText?.toLowerCase().includes(wanted)))
    if (!el) {
      faults.push(`${JSON.stringify(text)} is not on the page`)
      continue
    }
    const box = el.getBoundingClientRect()
    const area = el.closest('[data-page-body]')?.getBoundingClientRect() ?? { left: 0, top: 0, right: innerWidth, bottom: innerHeight }
    const inView = box.left >= Math.max(0, area.left) - 1 && box.right <= Math.min(innerWidth, area.right) + 1 && box.top >= Math.max(0, area.top) - 1 && box.bottom <= Math.min(innerHeight, area.bottom) + 1
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
    if (!inView) faults.push(`${JSON.stringify(text)} lies outside the view, at ${JSON.stringify([box.left, box.top, box.right, box.bottom].map(Math.round))}`)
    else if (!hit || !(el.contains(hit) || hit.contains(el))) faults.push(`${JSON.stringify(text)} is covered by ${hit ? name(hit) : 'nothing'}`)
  }
  const hero = document.querySelector('.ln-hero')
  if (hero && (hero.scrollTop !== 0 || hero.scrollLeft !== 0)) faults.push(`the hero is scrolled to ${hero.scrollLeft},${hero.scrollTop}`)
  return faults
}

/** Shows `view` with its data, checks what the picture will show, and takes it. */
async function picture(view, name, expect, texts) {
  await go(browser, view)
  await waitForViewContent(browser, view, expect)
  await waitForNoToasts(browser)
  const faults = await browser.execute(lookAtWindow, texts)
  await screenshot(browser, name)
  assert.deepEqual(faults, [], `${name}: ${faults.join('; ')}`)
}

test('the account view signed out, in both themes', async () => {
  for (const wanted of ['dark', 'light']) {
    await setTheme(browser, wanted)
    await picture('account', `view-account-signed-out-${wanted}`, { signedIn: false }, ['Sign in with Steam'])
  }
})

test('signing in brings the account with its balances and notifications', async () => {
  await signIn(world, browser)
})

for (const wanted of ['dark', 'light']) {
  test(`every view with its data in the ${wanted} theme`, async () => {
    await setTheme(browser, wanted)
    for (const view of Object.keys(VIEWS)) await picture(view, `view-${view}-${wanted}`, EXPECT[view], keyTexts()[view])
  })
}

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})
