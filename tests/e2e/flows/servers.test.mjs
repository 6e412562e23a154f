// Servers: the list by region and by search, a starred server in settings.json and in
// the tray's menu, and connecting, which hands Steam's URL to the desktop's opener.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { PATIENCE, screenshot } from '../lib/app.mjs'
import { CommandLog } from '../lib/commands.mjs'
import { go, mainText, press, waitForText } from '../lib/ui.mjs'
import { REGIONS, connectAddress, displayName, makeServers } from '../lib/world.mjs'
import { openWorld } from '../lib/world-setup.mjs'

const SERVERS = makeServers(12)
let world
let browser
let commands
before(async () => {
  world = await openWorld({ servers: SERVERS })
  browser = await world.launch()
  commands = new CommandLog(browser)
  await commands.start()
  await go(browser, 'servers')
  await waitForText(browser, `${SERVERS.filter((s) => s.live).length} servers online`, { where: mainText })
})
after(() => world?.close())

/** The servers whose rows are on the page, by id. */
function shownIds() {
  return browser.execute(() => Array.from(document.querySelectorAll('tr[data-server]')).map((r) => r.dataset.server))
}

async function expectShown(servers, why) {
  const wanted = servers.map((s) => s.serverId).sort()
  let shown = []
  await browser
    .waitUntil(async () => JSON.stringify((shown = (await shownIds()).sort())) === JSON.stringify(wanted), { timeout: PATIENCE })
    .catch(() => assert.fail(`${why}: shown ${shown.join(' ')}, wanted ${wanted.join(' ')}`))
}

function chip(label) {
  return browser.$(`//main//button[@aria-pressed][starts-with(normalize-space(.), "${label}")]`)
}

function row(server) {
  return browser.$(`tr[data-server="${server.serverId}"]`)
}

test('the chips filter the list by region', async () => {
  await expectShown(SERVERS, 'all servers')
  for (const region of REGIONS) {
    await press(await chip(region))
    await browser.waitUntil(async () => (await (await chip(region)).getAttribute('aria-pressed')) === 'true')
    await expectShown(
      SERVERS.filter((s) => s.region === region),
      region,
    )
  }
  await screenshot(browser, 'servers-region')
  await press(await chip('All'))
  await expectShown(SERVERS, 'all servers again')
})

test('the search finds servers by map, ignoring case and surrounding blanks', async () => {
  const search = await browser.$('input[aria-label="Search servers"]')
  await search.setValue('  VIADUCT ')
  await expectShown(
    SERVERS.filter((s) => s.state?.map === 'koth_viaduct'),
    'search for viaduct',
  )
  await search.setValue('no such map')
  await waitForText(browser, 'No servers match your search.', { where: mainText })
  // Emptied by typing, as a player would: React only sees typed changes.
  await search.setValue('x')
  await browser.keys(['Backspace'])
  await expectShown(SERVERS, 'cleared search')
})

test('starring a server keeps it in settings.json and the tray menu', async () => {
  const server = SERVERS[1] // live, no alias: stored under its address
  const star = await (await row(server)).$('button[aria-label="Add favorite"]')
  await press(star)
  await (await row(server)).$('button[aria-label="Remove favorite"][aria-pressed="true"]').waitForExist({ timeout: PATIENCE })
  await browser.waitUntil(() => world.home.settings().favorites?.length === 1, { timeout: PATIENCE })
  assert.deepEqual(world.home.settings().favorites, [{ address: connectAddress(server), name: displayName(server) }])

  let menu = []
  await browser.waitUntil(
    async () => {
      menu = await world.bus.trayMenu()
      return menu.find((i) => i.label === 'Quick connect')?.children.some((c) => c.label.includes(server.address))
    },
    { timeout: PATIENCE, timeoutMsg: 'the tray menu never listed the favourite' },
  )
  const quick = menu.find((i) => i.label === 'Quick connect')
  assert.deepEqual(
    quick.children.map((c) => c.label),
    [`${displayName(server)} \u2014 ${server.address}`],
  )

  await press(await chip('Favorites'))
  await expectShown([server], 'favourites')
  await screenshot(browser, 'servers-favorites')
  await press(await chip('All'))
})

test('connect hands steam://connect with the alias to the opener', async () => {
  const server = SERVERS[0] // live, not full, with an alias
  await press(await (await row(server)).$('.//button[normalize-space(.)="Connect"]'))
  const url = `steam://connect/${connectAddress(server)}`
  await browser.waitUntil(() => world.home.opened().includes(url), {
    timeout: PATIENCE,
    timeoutMsg: `opened only ${JSON.stringify(world.home.opened())}`,
  })
  assert.match(world.home.log(), new RegExp(`opening ${url.replaceAll('.', '\\.')}`))
  // An offline server's button is disabled. A disabled button stays focusable, so a
  // keyboard player keeps their place in the list: it says so with aria-disabled and
  // takes no pointer input. Neither a click nor a key sends anything.
  const offline = SERVERS.find((s) => !s.live)
  const dead = await (await row(offline)).$('.//button[normalize-space(.)="Full" or normalize-space(.)="Connect"]')
  assert.equal(await dead.getAttribute('aria-disabled'), 'true')
  const mark = await commands.mark()
  await dead.scrollIntoView({ block: 'center', behavior: 'instant' })
  // The driver's own click, as a mouse's: the button takes no pointer input, so the
  // driver refuses to click it.
  const click = await dead.click().then(
    () => 'clicked',
    (error) => error.message,
  )
  assert.match(click, /not (become )?interactable|click intercepted/, 'the disabled button took a pointer click')
  await browser.execute((b) => b.focus(), dead)
  assert.equal(await browser.execute((b) => document.activeElement === b, dead), true, 'the disabled button cannot take the focus')
  await browser.keys(['Enter'])
  await browser.keys([' '])
  const sent = await commands.settle(mark)
  assert.deepEqual(
    sent.filter((c) => c.cmd === 'connect_server'),
    [],
  )
  assert.deepEqual(
    world.home.opened().filter((u) => u.startsWith('steam://connect/')),
    [url],
  )
})

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})
