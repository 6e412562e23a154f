// Account: signing in through the browser (the page URL recorded by the stand-in
// browser, the callback link handed to a second launch of the program as a browser
// hands it over), the account with balances and notifications, a live "me" hint, and
// signing out.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { after, before, test } from 'node:test'
import { PATIENCE, screenshot } from '../lib/app.mjs'
import { CommandLog } from '../lib/commands.mjs'
import { button, go, mainText, press, waitForNoToasts, waitForText, waitForToast } from '../lib/ui.mjs'
import { ACCOUNT, SESSION_COOKIE, exchangeReply, hintsEvent } from '../lib/world.mjs'
import { openWorld } from '../lib/world-setup.mjs'

const CODE = 'e2ecode' + 'k'.repeat(36) // the program accepts 32 to 128 letters and digits
let world
let browser
let signInUrl
let commands
before(async () => {
  world = await openWorld()
  browser = await world.launch()
  commands = new CommandLog(browser)
  await commands.start()
  await go(browser, 'account')
})
after(() => world?.close())

test('signing in opens the service page in the browser with a PKCE challenge', async () => {
  await waitForText(browser, 'Sign in with Steam', { where: mainText })
  await screenshot(browser, 'account-signed-out')
  await press(await button(browser, 'Sign in through Steam'))
  await waitForToast(browser, "Continue in your browser. You'll be brought back here.")
  await browser.waitUntil(() => world.home.opened().some((u) => u.includes('/auth/steam/sign-in')), { timeout: PATIENCE })
  signInUrl = new URL(world.home.opened().find((u) => u.includes('/auth/steam/sign-in')))
  assert.equal(signInUrl.origin + signInUrl.pathname, world.service.origin + '/api/auth/steam/sign-in')
  assert.equal(signInUrl.searchParams.get('codeChallengeMethod'), 'S256')
  assert.match(signInUrl.searchParams.get('callbackURL'), /^orvex-desktop:\/\/auth\?state=[A-Za-z0-9]+$/)
})

test('the callback link reaches the running program through a second launch and signs in', async () => {
  await world.service.route('POST', '/api/auth/steam/desktop/exchange', exchangeReply())
  await world.service.route('GET', '/api/core/me', { json: ACCOUNT })
  // As a browser does: the link goes to the system, which starts the registered handler
  // (the program's own desktop entry) with it; that launch hands it to the running one.
  const link = `${signInUrl.searchParams.get('callbackURL')}&code=${CODE}`
  const opened = spawnSync('gio', ['open', link], { env: world.home.env(), encoding: 'utf8', timeout: PATIENCE })
  assert.equal(opened.status, 0, opened.stderr)

  await waitForText(browser, ACCOUNT.user.name, { where: mainText })
  const shown = await waitForText(browser, 'Giveaway won', { where: mainText })
  for (const text of ['Orvex+', 'admin', ACCOUNT.user.steamId, '1,250.50', '1,200', 'Server update', 'Unread notifications'])
    assert.ok(shown.toLowerCase().includes(text.toLowerCase()), `${text} is not on the account page:\n${shown}`)
  await screenshot(browser, 'account-signed-in')

  const [exchange] = await world.service.requests('/api/auth/steam/desktop/exchange')
  const body = JSON.parse(exchange.body)
  assert.equal(body.code, CODE)
  const challenge = createHash('sha256').update(body.codeVerifier).digest('base64url')
  assert.equal(challenge, signInUrl.searchParams.get('codeChallenge'))
  const me = await world.service.requests('/api/core/me')
  assert.ok(me.length >= 1)
  assert.ok(me.every((r) => r.headers.cookie === SESSION_COOKIE), JSON.stringify(me.map((r) => r.headers.cookie)))
  // The second launch ended after handing the link over: one window, one program.
  assert.equal((await world.bus.programPid()) > 0, true)
})

test('a "me" hint on the live stream refreshes the balances', async () => {
  await browser.waitUntil(async () => (await world.service.openBodies('live')) >= 1, { timeout: PATIENCE })
  await world.service.route('GET', '/api/core/me', { json: { ...ACCOUNT, balances: { ...ACCOUNT.balances, credits: 99900 } } })
  const mark = await commands.mark()
  await world.service.push('live', hintsEvent('me'))
  await waitForText(browser, '999.00', { where: mainText })
  // The hint reads the notifications again too: the picture waits for both replies.
  await commands.waitFor(mark, 'the account and the notifications read again', (calls) =>
    ['get_account', 'get_notifications'].every((cmd) => calls.some((c) => c.cmd === cmd && c.reply?.ok)),
  )
  await waitForText(browser, 'Giveaway won', { where: mainText })
  await waitForNoToasts(browser)
  await screenshot(browser, 'account-after-hint')
})

test('signing out forgets the session at the service and on screen', async () => {
  await world.service.route('POST', '/api/auth/sign-out', { json: { ok: true } })
  await press(await button(browser, 'Sign out'))
  await waitForText(browser, 'Sign in with Steam', { where: mainText })
  const [signOut] = await world.service.requests('/api/auth/sign-out')
  assert.equal(signOut.headers.cookie, SESSION_COOKIE)
})

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})
