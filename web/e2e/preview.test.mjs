// Browser tests: the built interface, served on 127.0.0.1 under the window's
// content security policy, in Debian's headless chromium.
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { launchBrowser } from '../scripts/browser.mjs'
import { sweepNotices } from './notices-sweep.mjs'
import { listFiles, serve } from './server.mjs'

const web = path.dirname(path.dirname(fileURLToPath(import.meta.url)))
const dist = path.join(web, 'dist')
const out = path.resolve(process.env.E2E_OUT || path.join(web, 'test-results'))
mkdirSync(out, { recursive: true })

let browser
let server
let bare

before(async () => {
  server = await serve(dist)
  bare = await serve(dist, { missing: ['/THIRD_PARTY_NOTICES.txt', '/THIRD_PARTY_NOTICES_NATIVE.txt'] })
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.close()
  await bare?.close()
})

/** A fresh page that records what the interface must never do: errors, policy violations, injected styles. */
async function open(url, { theme, bridge = false, setup = null } = {}) {
  const page = await browser.newPage()
  const problems = []
  const requests = []
  page.on('pageerror', (e) => problems.push('page error: ' + e.message))
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console: ' + m.text())
  })
  page.on('request', (r) => requests.push(new URL(r.url()).pathname))
  await page.addInitScript((stored) => {
    if (stored && !sessionStorage.getItem('seeded')) {
      localStorage.setItem('theme', stored)
      sessionStorage.setItem('seeded', '1')
    }
    window.__violations = []
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI))
  }, theme ?? null)
  if (bridge) await page.addInitScript({ path: path.join(web, 'e2e/fake-bridge.js') })
  if (setup) await page.addInitScript(setup)
  await page.goto(url)
  return {
    page,
    requests,
    async assertClean({ allowErrors = [] } = {}) {
      const violations = await page.evaluate(() => window.__violations)
      const styles = await page.evaluate(() => document.querySelectorAll('style').length)
      assert.deepEqual(violations, [], 'content security policy violations')
      assert.equal(styles, 0, 'style elements injected at run time')
      assert.deepEqual(problems.filter((p) => !allowErrors.some((allowed) => p.includes(allowed))), [])
    },
  }
}

const shot = (page, name) => page.screenshot({ path: path.join(out, `${name}.png`) })

describe('asset set', () => {
  it('holds the document, six scripts, one stylesheet, the fonts, icon, pack pictures and both notices', () => {
    const files = listFiles(dist).sort()
    const scripts = files.filter((f) => f.endsWith('.js'))
    assert.equal(scripts.length, 6, scripts.join(' '))
    for (const pattern of [/^\/early-detect\.js$/, /^\/theme-init\.js$/, /^\/assets\/index-[\w-]{8}\.js$/, /^\/assets\/mock-[\w-]{8}\.js$/, /^\/assets\/event-[\w-]{8}\.js$/, /^\/assets\/dialog-[\w-]{8}\.js$/]) {
      assert.ok(scripts.some((s) => pattern.test(s)), String(pattern))
    }
    assert.equal(files.filter((f) => f.endsWith('.css')).length, 1)
    assert.equal(files.filter((f) => f.endsWith('.woff2')).length, 8)
    const packs = files.filter((f) => f.startsWith('/packs/')).map((f) => f.slice(7, -5))
    assert.deepEqual(packs, ['core', 'hud', 'images', 'maps', 'menu', 'mvm-hud', 'mvm', 'particles', 'spray', 'ultimate', 'upgrades'])
    for (const f of ['/index.html', '/icon.png', '/THIRD_PARTY_NOTICES.txt', '/THIRD_PARTY_NOTICES_NATIVE.txt']) assert.ok(files.includes(f), f)
    assert.equal(files.length, 30)

    const html = readFileSync(path.join(dist, 'index.html'), 'utf8')
    assert.doesNotMatch(html, /<script>|<script(?![^>]*\bsrc=)[^>]*>/, 'inline script in the document')
    const order = ['href="/icon.png"', 'src="/early-detect.js"', 'src="/theme-init.js"', 'src="/assets/index-', 'href="/assets/index-']
    const at = order.map((needle) => html.indexOf(needle))
    assert.ok(at.every((n, i) => n > 0 && (i === 0 || n > at[i - 1])), 'head order: icon, detection script, theme script, main script, stylesheet')
  })
})

describe('browser preview', () => {
  it('starts dark on the content view, loads only the preview script, and toasts the automatic pack update', async () => {
    const { page, requests, assertClean } = await open(server.origin + '/')
    assert.equal(await page.getAttribute('html', 'class'), 'dark')
    await page.getByRole('heading', { name: 'Content' }).waitFor()
    await page.getByText('TF2 · patch 9530000').waitFor()
    await page.getByText('Browser preview · mocked backend').waitFor()
    assert.equal(await page.getByRole('button', { name: 'Content' }).getAttribute('aria-current'), 'page')
    const toast = page.getByText('Orvex Core updated')
    await toast.waitFor({ timeout: 15_000 })
    const [toastBackground, pageText] = await page
      .locator('[data-sonner-toast]')
      .first()
      .evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(document.body).color])
    assert.equal(toastBackground, pageText, 'toasts are inverted against the page')
    await shot(page, 'preview-dark')
    assert.ok(requests.some((p) => /\/assets\/mock-/.test(p)))
    assert.ok(!requests.some((p) => /\/assets\/(event|dialog)-/.test(p)), 'shell modules loaded in the browser')
    await assertClean()
    await page.close()
  })

  it('switches to the light theme, keeps it across a reload, and routes by the hash', async () => {
    const { page, assertClean } = await open(server.origin + '/#servers')
    await page.getByRole('heading', { name: 'Servers' }).waitFor()
    await page.getByRole('button', { name: 'Toggle theme' }).click()
    assert.equal(await page.getAttribute('html', 'class'), 'light')
    await page.getByRole('button', { name: 'Account' }).click()
    assert.equal(new URL(page.url()).hash, '#account')
    await page.reload()
    await page.getByRole('heading', { name: 'Account' }).waitFor()
    assert.equal(await page.getAttribute('html', 'class'), 'light')
    assert.equal(await page.evaluate(() => localStorage.getItem('theme')), 'light')
    await page.getByText('TF2 · patch 9530000').waitFor()
    await shot(page, 'preview-light')
    await assertClean()
    await page.close()
  })

  it('?mock=update-ready shows the update banner until "Later"', async () => {
    const { page, assertClean } = await open(server.origin + '/?mock=update-ready,no-auto-update')
    const banner = page.getByRole('region', { name: 'Update ready' })
    await banner.getByText('Orvex Desktop 0.1.1 is downloaded. Restart to update, it takes a few seconds.').waitFor()
    await shot(page, 'update-ready')
    await banner.getByRole('button', { name: 'Later' }).click()
    await banner.waitFor({ state: 'detached' })
    await assertClean()
    await page.close()
  })

  it('?mock=no-tf2 reports TF2 not found with a red dot', async () => {
    const { page, assertClean } = await open(server.origin + '/?mock=no-tf2', { theme: 'light' })
    const status = page.getByTestId('tf2-status')
    await status.getByText('TF2 not found').waitFor()
    assert.equal(await status.locator('[data-tone]').getAttribute('data-tone'), 'err')
    await shot(page, 'no-tf2')
    await assertClean()
    await page.close()
  })

  it('the licences dialog shows both notices texts, whole and in order when scrolled through', async () => {
    const { page, assertClean } = await open(server.origin + '/?mock=no-auto-update#settings')
    await page.getByRole('button', { name: 'View licenses' }).click()
    const dialog = page.getByRole('dialog', { name: 'Open-source licenses' })
    await dialog.getByText('Third-party software included in Orvex Desktop.').waitFor()
    await page.waitForFunction(() => document.querySelector('[data-testid="licenses-text"]')?.getAttribute('aria-busy') === 'false')
    // Only the blocks near the view hold their text: the notices are read by scrolling.
    const swept = await page.evaluate(sweepNotices)
    assert.deepEqual(swept.missing, [], 'blocks never drawn while scrolling through')
    assert.deepEqual(swept.misplaced, [], 'drawn blocks not next ones in the list')
    assert.ok(swept.mostDrawn < swept.blocks / 4, `${swept.mostDrawn} of ${swept.blocks} blocks drawn at once`)
    assert.equal(swept.hiddenWithText, 0, 'blocks hidden from view still hold their text')
    const notices = swept.text
    assert.equal(notices, readFileSync(path.join(dist, 'THIRD_PARTY_NOTICES.txt'), 'utf8') + '\n\n' + readFileSync(path.join(dist, 'THIRD_PARTY_NOTICES_NATIVE.txt'), 'utf8'))
    assert.match(notices, /^Orvex Desktop: third-party notices for the interface/)
    assert.match(notices, /\nreact 19\.\d+\.\d+\nLicense: MIT\n/)
    assert.match(notices, /Orvex Desktop: third-party notices for the native program/)
    await shot(page, 'licenses')
    await dialog.getByRole('button', { name: 'Close' }).click()
    await dialog.waitFor({ state: 'detached' })
    await assertClean()
    await page.close()
  })

  it('the licences dialog shows the development note when the texts are missing', async () => {
    const { page, assertClean } = await open(bare.origin + '/?mock=no-auto-update#settings')
    await page.getByRole('button', { name: 'View licenses' }).click()
    await page.getByRole('dialog').getByText(/generated by release builds/).waitFor()
    await assertClean()
    await page.close()
  })
})

describe('views in the browser preview', () => {
  // What each view shows once its sample data is in.
  const VIEWS = [
    ['content', 'Content', '2 packs to get'],
    ['custom', 'Custom folder', 'flawhud'],
    ['servers', 'Servers', 'Orvex #1 | Payload'],
    ['account', 'Account', 'Sign in with Steam'],
    ['settings', 'Settings', '/home/player/.local/share/Steam/steamapps/common/Team Fortress 2'],
  ]

  for (const theme of ['dark', 'light']) {
    it(`shows each view with its sample data in the ${theme} theme`, async () => {
      const { page, assertClean } = await open(server.origin + '/?mock=no-auto-update', { theme })
      assert.equal(await page.getAttribute('html', 'class'), theme)
      for (const [id, label, sample] of VIEWS) {
        await page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: label }).click()
        assert.equal(new URL(page.url()).hash, '#' + id)
        await page.getByText(sample, { exact: true }).first().waitFor()
        await shot(page, `view-${id}-${theme}`)
      }
      await assertClean()
      await page.close()
    })
  }

  it('installing a pack shows its progress, then its toast', async () => {
    const { page, assertClean } = await open(server.origin + '/?mock=no-auto-update#content')
    const maps = page.getByRole('article', { name: 'Orvex Maps' })
    await maps.getByRole('button', { name: 'Install' }).click()
    await maps.getByRole('progressbar', { name: 'Orvex Maps: Downloading' }).waitFor()
    await page.getByRole('progressbar', { name: 'All downloads' }).waitFor()
    await shot(page, 'pack-installing')
    await page.getByText('Orvex Maps 2024.10.10 installed (1.3 GB downloaded, 41 files reused)').waitFor({ timeout: 30_000 })
    await maps.getByText('Up to date').waitFor()
    assert.equal(await maps.getByRole('progressbar').count(), 0)
    await assertClean()
    await page.close()
  })

  it('a backup shows its bar, then where the archive went', async () => {
    const { page, assertClean } = await open(server.origin + '/?mock=no-auto-update#custom')
    await page.getByRole('switch', { name: 'Disable flawhud' }).waitFor()
    await page.getByRole('button', { name: 'Back up' }).click()
    await page.getByRole('progressbar', { name: 'Backup progress' }).waitFor()
    await page.getByText('Backup saved: /home/player/orvex-custom-backup.zip (61.0 MB)').waitFor()
    await page.getByRole('progressbar', { name: 'Backup progress' }).waitFor({ state: 'detached' })
    await assertClean()
    await page.close()
  })

  it('?mock=no-tf2: the content view asks for the TF2 folder and the custom folder is unavailable', async () => {
    const { page, assertClean } = await open(server.origin + '/?mock=no-tf2,no-auto-update#content')
    await page.getByText('Find TF2 first').waitFor()
    await page.getByRole('alert').getByText('TF2 not found').waitFor()
    assert.equal(await page.getByRole('button', { name: 'Install all (2)' }).getAttribute('aria-disabled'), 'true')
    await page.getByRole('button', { name: 'Custom folder' }).click()
    const alert = page.getByRole('alert')
    await alert.getByText('Custom folder unavailable').waitFor()
    await alert.getByText('Team Fortress 2 installation not found — set the path in Settings').waitFor()
    for (const name of ['Open folder', 'Back up', 'Restore']) {
      assert.equal(await page.getByRole('button', { name }).getAttribute('aria-disabled'), 'true', name)
    }
    assert.equal(await page.getByRole('table').count(), 0)
    await shot(page, 'no-tf2-custom')
    await assertClean()
    await page.close()
  })

  it('?mock=servers-error: the server list fails with its network error', async () => {
    const { page, assertClean } = await open(server.origin + '/?mock=servers-error,no-auto-update#servers')
    const alert = page.getByRole('alert')
    await alert.getByText("Couldn't load servers").waitFor()
    await alert.getByText(/^network error: .*\/servers\)$/).waitFor()
    assert.equal(await page.getByRole('table').count(), 0)
    await shot(page, 'servers-error')
    await assertClean()
    await page.close()
  })

  it('?mock=account-offline: the account cannot be reached, the session is kept', async () => {
    const { page, assertClean } = await open(server.origin + '/?mock=account-offline,no-auto-update#account')
    const alert = page.getByRole('alert')
    await alert.getByText("Can't reach Orvex").waitFor()
    await alert.getByText('Your session is kept. Retry once Orvex is reachable again.').waitFor()
    await page.getByRole('button', { name: 'Retry' }).waitFor()
    await shot(page, 'account-offline')
    await assertClean()
    await page.close()
  })

  it('?mock=update-downloading: settings show the download and offer no check', async () => {
    const { page, assertClean } = await open(server.origin + '/?mock=update-downloading,no-auto-update#settings')
    await page.getByText('Downloading version 0.1.1 in the background · 42%').waitFor()
    assert.equal(await page.getByRole('button', { name: 'Check for updates' }).getAttribute('aria-disabled'), 'true')
    await shot(page, 'update-downloading')
    await assertClean()
    await page.close()
  })

  it('a double star press leaves the favourites as they were', async () => {
    const { page, requests, assertClean } = await open(server.origin + '/?mock=no-auto-update#servers')
    const row = page.getByRole('row').filter({ hasText: 'Orvex #3 | KOTH' })
    const star = row.getByRole('button', { name: 'Add favorite' })
    await star.waitFor()
    await page.getByRole('button', { name: /^Favorites/ }).getByText('6/6').waitFor()
    await star.dblclick()
    // The preview answers calls in the order they were made, so this read comes back after both toggles.
    const preview = requests.find((p) => /\/assets\/mock-/.test(p))
    const favorites = await page.evaluate(async (url) => (await import(url)).mockCall('get_settings', {}), preview)
    assert.deepEqual(favorites.favorites, [{ address: 'na1.orvex.example:27015', name: 'Orvex #1 | Payload' }])
    assert.equal(await star.getAttribute('aria-pressed'), 'false')
    await page.getByRole('button', { name: /^Favorites/ }).getByText('6/6').waitFor()
    await assertClean()
    await page.close()
  })
})

describe('inside a desktop-style bridge', () => {
  it('shows the crash screen for a rendering error, reports it, and "Try again" renders the interface again', async () => {
    const { page, requests, assertClean } = await open(server.origin + '/#settings', { bridge: true })
    const alert = page.getByRole('alert')
    await alert.getByRole('heading', { name: 'Something went wrong' }).waitFor()
    await alert.getByText('Orvex Desktop hit an unexpected error. Your files were not changed.').waitFor()
    await shot(page, 'crash-screen')
    const reports = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.cmd === 'report_client_error').map((c) => c.args.report))
    assert.equal(reports.length, 1)
    assert.equal(reports[0].message, 'detection could not be read')
    assert.equal(reports[0].route, 'settings')

    await page.evaluate(() => (window.__breakRendering = false))
    await alert.getByRole('button', { name: 'Try again' }).click()
    await page.getByText('TF2 · patch 9540000').waitFor()
    await page.getByRole('heading', { name: 'Settings' }).waitFor()
    assert.equal(await page.getByText('Browser preview · mocked backend').count(), 0)
    const detections = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.cmd === 'detect_game').length)
    assert.equal(detections, 1, 'cached results survive "Try again"')

    const stream = await page.evaluate(() => window.__bridgeCalls.find((c) => c.cmd === 'live_stream')?.args)
    assert.equal(typeof stream?.id, 'number')
    assert.equal(stream.lastEventId, null)
    assert.equal(typeof stream.onFrame.__channel__, 'number', 'the live stream gets a channel')

    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'plugin:event|listen' && c.args.event === 'auth://error'))
    await page.evaluate(() => window.__ORVEX_IPC__.emit('auth://error', 'exchange_failed'))
    await page.getByText('Sign-in failed (exchange_failed)').waitFor()
    assert.ok(requests.some((p) => /\/assets\/event-/.test(p)))
    assert.ok(!requests.some((p) => /\/assets\/mock-/.test(p)), 'the preview script must not load inside the shell')
    await shot(page, 'bridge-after-retry')
    // The rendering error itself is logged once by the browser before the crash screen takes over.
    await assertClean({ allowErrors: ['detection could not be read'] })
    await page.close()
  })

  it('"Check for updates" asks the program to check, and the row follows the status it sends', async () => {
    const { page, assertClean } = await open(server.origin + '/#settings', { bridge: true, setup: () => (window.__breakRendering = false) })
    const status = page.getByTestId('update-status')
    await status.getByText('Version 0.1.1 · Updates download in the background').waitFor()
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'plugin:event|listen' && c.args.event === 'updater://status'))
    const check = page.getByRole('button', { name: 'Check for updates' })
    await check.click()
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'check_for_update'))
    const send = (phase) => page.evaluate((p) => window.__ORVEX_IPC__.emit('updater://status', { configured: true, currentVersion: '0.1.1', phase: p }), phase)
    await send('checking')
    await status.getByText('Version 0.1.1 · Checking for updates…').waitFor()
    assert.equal(await check.getAttribute('aria-disabled'), 'true', 'a second check can start while one runs')
    await send('upToDate')
    await status.getByText("Version 0.1.1 · You're on the latest version").waitFor()
    assert.equal(await check.getAttribute('aria-disabled'), null)
    assert.equal(await page.evaluate(() => window.__bridgeCalls.filter((c) => c.cmd === 'check_for_update').length), 1)
    await assertClean()
    await page.close()
  })

  it('a report that cannot be sent is dropped: it leaves no unhandled rejection and is not reported itself', async () => {
    const { page, assertClean } = await open(server.origin + '/#settings', {
      bridge: true,
      setup: () => {
        window.__breakRendering = false
        window.__failReports = true
      },
    })
    await page.getByText('TF2 · patch 9540000').waitFor()
    const reports = () => page.evaluate(() => window.__bridgeCalls.filter((c) => c.cmd === 'report_client_error').map((c) => c.args.report.message))
    await page.evaluate(() => setTimeout(() => {
      throw new Error('an uncaught error')
    }))
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.cmd === 'report_client_error'))
    // The page does see unhandled rejections: one made on purpose after the failed report
    // is reported. One left by the failed report would have been reported before it.
    await page.evaluate(() => {
      Promise.reject(new Error('a rejection on purpose'))
    })
    await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.cmd === 'report_client_error').length >= 2)
    assert.deepEqual(await reports(), ['an uncaught error', 'a rejection on purpose'])
    await assertClean({ allowErrors: ['an uncaught error', 'a rejection on purpose'] })
    await page.close()
  })
})
