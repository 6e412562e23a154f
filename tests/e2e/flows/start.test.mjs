// Start: the window opens on the content view with the game found and the catalogue's
// packs in their statuses, and the live stream connects and refreshes what its hints name.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { screenshot } from '../lib/app.mjs'
import { CARD_IN_STATE, formatBytes, packsInStates, publish } from '../lib/content-packs.mjs'
import { ContentView } from '../lib/content-view.mjs'
import { button, currentView, go, mainText, waitForText } from '../lib/ui.mjs'
import { hintsEvent, makeServers, serversReply } from '../lib/world.mjs'
import { openWorld } from '../lib/world-setup.mjs'

// One pack in each state the catalogue and the disk give it.
const STATES = { core: 'installed', hud: 'not_installed', maps: 'outdated', mvm: 'disabled' }

let world
let browser
let packs
before(async () => {
  // The outdated pack stays outdated: nothing downloads behind the view's back.
  world = await openWorld({ servers: makeServers(6), settings: { autoUpdateContent: false } })
  packs = packsInStates(world.steam, STATES)
  await publish(world.service, packs)
  browser = await world.launch()
})
after(() => world?.close())

/** The catalogue's packs as cards, each with the badge and buttons of its state, and the hero's figures. */
async function expectContentView() {
  const view = new ContentView(browser)
  await waitForText(browser, '2 packs to get', { where: () => view.headline() })
  assert.deepEqual(await view.keys(), Object.keys(STATES))
  for (const [key, state] of Object.entries(STATES)) {
    const [badge, actions] = CARD_IN_STATE[state]
    await view.waitForIdle(key, badge, actions)
  }
  assert.match((await view.card('maps')).facts, /latest 2\b.*installed 1\b/s)
  assert.match((await view.card('core')).name, /orvex core/i)
  const installedBytes = ['core 2\n', 'maps 1\n', 'mvm 2\n'].reduce((sum, text) => sum + Buffer.byteLength(text), 0)
  const figures = await view.figures()
  assert.equal(figures.packs, String(packs.length))
  assert.equal(figures.installed, formatBytes(installedBytes))
  assert.equal(await view.enabled(await button(browser, 'Install all (2)')), true)
  // The catalogue came from the service; no manifest is asked for until something installs.
  assert.ok((await world.service.requests('/api/content/packs')).length >= 1)
  for (const key of Object.keys(STATES)) assert.equal((await world.service.requests(`/api/content/packs/${key}/manifest`)).length, 0, key)
}

test("the window opens on the content view with TF2 found and the catalogue's packs in their statuses", async () => {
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
