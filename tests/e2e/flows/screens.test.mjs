// Screenshots of every view in the real window, in both themes, kept under
// <build>/artifacts/e2e as view-<view>-<theme>.png.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { screenshot } from '../lib/app.mjs'
import { VIEWS, go, mainText, setTheme, theme, waitForText } from '../lib/ui.mjs'
import { makeServers } from '../lib/world.mjs'
import { openWorld } from '../lib/world-setup.mjs'

// What each view shows once its data arrived, so the picture is not of a loading state.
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
  world = await openWorld({ servers: makeServers(12) })
  browser = await world.launch()
})
after(() => world?.close())

for (const wanted of ['dark', 'light']) {
  test(`every view in the ${wanted} theme`, async () => {
    await setTheme(browser, wanted)
    for (const view of Object.keys(VIEWS)) {
      await go(browser, view)
      await waitForText(browser, SETTLED[view], { where: mainText })
      assert.equal(await theme(browser), wanted)
      await screenshot(browser, `view-${view}-${wanted}`)
    }
  })
}

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})
