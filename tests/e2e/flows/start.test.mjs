// Start: the window opens on the content view with the game found, and the live stream
// connects and refreshes what its hints name.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { screenshot } from '../lib/app.mjs'
import { currentView, go, invokeFromPage, mainText, waitForText } from '../lib/ui.mjs'
import { hintsEvent, makeServers, serversReply } from '../lib/world.mjs'
import { openWorld } from '../lib/world-setup.mjs'

let world
let browser
before(async () => {
  world = await openWorld({ servers: makeServers(6) })
  browser = await world.launch()
})
after(() => world?.close())

// The content view before the catalogue is part of the world: without the content-pack
// commands the catalogue never arrives and the headline keeps waiting for it; with them,
// the service (no catalogue routed) counts as unreachable and the view says so. When the
// content-pack flow routes a catalogue, this asserts its packs and their statuses instead.
async function expectContentView() {
  const listed = await invokeFromPage(browser, 'list_content_packs')
  if (!listed.ok) {
    assert.equal(listed.refusal, 'command list_content_packs not found')
    await waitForText(browser, 'Checking packs', { where: mainText })
    return
  }
  assert.equal(listed.value.tf2Found, true)
  assert.ok(listed.value.offlineReason, JSON.stringify(listed.value))
  await waitForText(browser, "Can't reach Orvex", { where: mainText })
  await waitForText(browser, 'No pack list', { where: mainText })
}

test('the window opens on the content view with TF2 found in the generated Steam library', async () => {
  assert.equal(await currentView(browser), 'Content')
  assert.match(await browser.getUrl(), /^orvex:\/\/localhost\/(#content)?$/)
  await waitForText(browser, `TF2 · patch ${world.steam.patchVersion}`)
  await expectContentView()
  const { width, height } = await browser.getWindowSize()
  assert.deepEqual([width, height], [1180, 760])
  await screenshot(browser, 'start-content')
})

test('the live stream connects with the service and a hint refreshes the server list', async () => {
  await world.service.waitForRequests('/api/live', 1)
  await browser.waitUntil(async () => (await world.service.openBodies('live')) >= 1, { timeout: 20000 })
  const [live] = await world.service.requests('/api/live')
  assert.equal(live.headers.accept, 'text/event-stream')

  await go(browser, 'servers')
  await waitForText(browser, world.servers[0].state.hostname, { where: mainText })
  const before = (await world.service.requests('/api/servers')).length
  const hinted = makeServers(6)
  hinted[1].state.hostname = 'Orvex #2 | Hinted in'
  await world.service.route('GET', '/api/servers', serversReply(hinted))
  assert.ok((await world.service.push('live', hintsEvent('servers'))) >= 1)
  // A servers hint refreshes at most once per 5 s, counted from the resync at "ready".
  await waitForText(browser, 'Orvex #2 | Hinted in', { where: mainText, timeout: 20000 })
  assert.ok((await world.service.requests('/api/servers')).length > before)
  await screenshot(browser, 'start-servers-after-hint')
})

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})
