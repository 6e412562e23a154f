// Screenshots of every view in the real window, in both themes, with the data each view
// lists (packs in every status, custom entries with conflicts, servers, the signed-in
// account), kept under <build>/artifacts/e2e as view-<view>-<theme>.png; the account
// also signed out, as view-account-signed-out-<theme>.png.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { signIn } from '../lib/account.mjs'
import { screenshot } from '../lib/app.mjs'
import { packsInStates, publish } from '../lib/content-packs.mjs'
import { fillCustomFolders } from '../lib/custom-folder.mjs'
import { waitForViewContent } from '../lib/settled.mjs'
import { VIEWS, go, setTheme, theme, waitForNoToasts } from '../lib/ui.mjs'
import { makeServers } from '../lib/world.mjs'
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

/** What each view must show before its picture is taken. */
const EXPECT = {
  content: { packs: Object.keys(PACK_STATES) },
  custom: { entries: CUSTOM_ENTRIES },
  servers: {},
  account: { signedIn: true },
  settings: {},
}

async function picture(view, name, expect) {
  await go(browser, view)
  await waitForViewContent(browser, view, expect)
  await waitForNoToasts(browser)
  await screenshot(browser, name)
}

test('the account view signed out, in both themes', async () => {
  for (const wanted of ['dark', 'light']) {
    await setTheme(browser, wanted)
    await picture('account', `view-account-signed-out-${wanted}`, { signedIn: false })
    assert.equal(await theme(browser), wanted)
  }
})

test('signing in brings the account with its balances and notifications', async () => {
  await signIn(world, browser)
})

for (const wanted of ['dark', 'light']) {
  test(`every view with its data in the ${wanted} theme`, async () => {
    await setTheme(browser, wanted)
    for (const view of Object.keys(VIEWS)) {
      await picture(view, `view-${view}-${wanted}`, EXPECT[view])
      assert.equal(await theme(browser), wanted)
    }
  })
}

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})
