// Layout of the content view with 12 packs in every status: at the smallest window
// (900 x 600) and at the default one (1180 x 760) every card and every button of every
// card can be scrolled to and is what a click at its middle reaches; the last card's
// button takes a real click.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { PATIENCE, screenshot } from '../lib/app.mjs'
import { PackVersion, packFolders, publish, textFile, TWELVE_PACK_STATES } from '../lib/content-packs.mjs'
import { ContentView } from '../lib/content-view.mjs'
import { CARDS, scrollToEnd, sweep, unreachable } from '../lib/survey.mjs'
import { go, mainText, waitForText } from '../lib/ui.mjs'
import { openWorld } from '../lib/world-setup.mjs'

const SIZES = [
  [900, 600],
  [1180, 760],
]
const STATES = TWELVE_PACK_STATES
const PACKS = Object.keys(STATES).map(
  (key) =>
    new PackVersion({
      key,
      name: `Orvex ${key.replace(/(^|-)\w/g, (m) => m.toUpperCase())}`,
      description: `Everything the ${key} pack brings to Orvex servers.`,
      version: '2',
      files: [textFile(`scripts/${key}.txt`, `${key} 2\n`)],
    }),
)

let world
let browser
let view
before(async () => {
  // Outdated packs stay outdated until the flow updates them.
  world = await openWorld({ settings: { autoUpdateContent: false } })
  for (const pack of PACKS) {
    const folders = packFolders(world.steam, pack.key)
    const state = STATES[pack.key]
    if (state === 'installed') pack.installInto(folders.enabled)
    if (state === 'disabled') pack.installInto(folders.disabled)
    if (state === 'outdated') pack.next('1', { change: { [`scripts/${pack.key}.txt`]: Buffer.from(`${pack.key} 1\n`) } }).installInto(folders.enabled)
  }
  await publish(world.service, PACKS)
  browser = await world.launch()
  view = new ContentView(browser)
})
after(() => world?.close())

/** The buttons each card must show in its state. */
function expectedButtons(state) {
  const installed = ['Verify files', 'Repair', 'Uninstall']
  return { installed, outdated: [...installed, 'Update'], disabled: installed, not_installed: ['Install'] }[state]
}

for (const [width, height] of SIZES) {
  test(`at ${width} x ${height} every card and every button of the 12 packs can be reached`, async () => {
    await browser.setWindowSize(width, height)
    await browser.waitUntil(async () => (await browser.execute(() => innerWidth)) === width, { timeout: PATIENCE })
    await go(browser, 'content')
    await waitForText(browser, '6 packs to get', { where: mainText })
    await screenshot(browser, `layout-content-packs-${width}x${height}`)
    const seen = await sweep(browser, CARDS)
    assert.deepEqual(unreachable(seen), [], `content view at ${width} x ${height}`)
    for (const [key, state] of Object.entries(STATES)) {
      assert.equal(seen.get(`pack ${key}`), true, `the card of ${key} was never reached`)
      for (const name of expectedButtons(state)) assert.equal(seen.get(`pack ${key} ${name}`), true, `${key}: ${name} was never reached`)
    }
    const cards = [...seen.keys()].filter((k) => /^pack [^ ]+$/.test(k))
    assert.equal(cards.length, PACKS.length, `cards seen: ${cards.join(', ')}`)
  })

  test(`at ${width} x ${height} the last card's button takes a real click`, async () => {
    const last = PACKS.at(-1).key
    await scrollToEnd(browser)
    await (await browser.$(`article[data-pack="${last}"]`)).waitForExist({ timeout: PATIENCE })
    await view.press(await view.button(last, 'Uninstall'))
    const dialog = () => browser.execute(() => document.querySelector('[role="alertdialog"]')?.innerText ?? null)
    await browser.waitUntil(async () => /Uninstall Orvex Spray\?/.test((await dialog()) ?? ''), { timeout: PATIENCE, timeoutMsg: 'no confirmation' })
    await view.press(await browser.$('//*[@role="alertdialog"]//button[normalize-space(.)="Keep"]'))
    await browser.waitUntil(async () => (await dialog()) === null, { timeout: PATIENCE, timeoutMsg: 'the confirmation stayed' })
  })
}

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})
