// The player signed in as a browser signs them in (the sign-in page opened, the callback
// link handed over through a second launch of the program), for flows that need the
// account view with its data: balances and notifications. account.test.mjs checks each
// step of the exchange itself.
import { spawnSync } from 'node:child_process'
import { PATIENCE } from './app.mjs'
import { button, go, mainText, press, waitForText } from './ui.mjs'
import { ACCOUNT, exchangeReply } from './world.mjs'

const CODE = 'e2ecode' + 'k'.repeat(36) // the program accepts 32 to 128 letters and digits

/** Signs in from the account view; returns once the account and its notifications show. */
export async function signIn(world, browser) {
  await world.service.route('POST', '/api/auth/steam/desktop/exchange', exchangeReply())
  await go(browser, 'account')
  await waitForText(browser, 'Sign in with Steam', { where: mainText })
  const earlier = world.home.opened().length
  await press(await button(browser, 'Sign in through Steam'))
  let page
  await browser.waitUntil(() => (page = world.home.opened().slice(earlier).find((u) => u.includes('/auth/steam/sign-in'))), {
    timeout: PATIENCE,
    timeoutMsg: 'the sign-in page was never opened',
  })
  await world.service.route('GET', '/api/core/me', { json: ACCOUNT })
  const link = `${new URL(page).searchParams.get('callbackURL')}&code=${CODE}`
  const opened = spawnSync('gio', ['open', link], { env: world.home.env(), encoding: 'utf8', timeout: PATIENCE })
  if (opened.status !== 0) throw new Error(`gio open ${link}: ${opened.stderr}`)
  await waitForText(browser, ACCOUNT.user.name, { where: mainText })
  await waitForText(browser, 'Giveaway won', { where: mainText })
}
