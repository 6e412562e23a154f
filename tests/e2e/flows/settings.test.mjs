// Settings: launch options and concurrency saved and read back after a restart (a box
// emptied of letters saves nothing: the file on disk stays as it was), "Open logs" with
// and without a program that opens folders, "Check for updates" in a build without an
// update key, the TF2 folder chosen in the folder dialog (answered by the test's portal),
// the theme kept across a restart, the licences dialog, and Quit.
import assert from 'node:assert/strict'
import { readFileSync, statSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { after, before, test } from 'node:test'
import { PATIENCE, screenshot } from '../lib/app.mjs'
import { CommandLog } from '../lib/commands.mjs'
import { waitForFrames } from '../lib/frames.mjs'
import { button, go, invokeFromPage, labelled, mainText, press, setTheme, theme, typeInto, waitForText, waitForToast } from '../lib/ui.mjs'
import { makeTf2Game } from '../lib/steam-library.mjs'
import { openWorld } from '../lib/world-setup.mjs'
import { sweepNotices } from '../../../web/e2e/notices-sweep.mjs'

let world
let browser
let commands
before(async () => {
  world = await openWorld()
  browser = await world.launch()
  commands = new CommandLog(browser)
  await commands.start()
  await go(browser, 'settings')
  await waitForText(browser, world.steam.gameDir, { where: mainText })
})
after(() => world?.close())

/** The settings file as it lies on disk: a save replaces it (a new file renamed over it). */
function settingsFileState() {
  const { ino, mtimeNs } = statSync(world.home.settingsFile, { bigint: true })
  return { ino, mtimeNs, text: readFileSync(world.home.settingsFile, 'utf8') }
}

async function waitForSetting(key, value) {
  await browser.waitUntil(() => JSON.stringify(world.home.settings()[key]) === JSON.stringify(value), {
    timeout: PATIENCE,
    timeoutMsg: `settings.json ${key} is ${JSON.stringify(world.home.settings()[key])}, not ${JSON.stringify(value)}`,
  })
}

test('launch options are saved trimmed and start TF2 with them', async () => {
  const box = await browser.$('#launch-options')
  await typeInto(browser, box, '  -novid +exec e2e ')
  await press(await button(browser, 'Save'))
  await waitForToast(browser, 'Settings saved')
  await waitForSetting('launchOptions', '-novid +exec e2e')
  await browser.waitUntil(async () => (await box.getValue()) === '-novid +exec e2e', { timeout: PATIENCE })

  await press(await browser.$('//aside//button[contains(normalize-space(.), "Launch TF2")]'))
  const url = 'steam://rungameid/440//-novid%20%2Bexec%20e2e'
  await browser.waitUntil(() => world.home.opened().includes(url), {
    timeout: PATIENCE,
    timeoutMsg: `opened only ${JSON.stringify(world.home.opened())}`,
  })
})

test('concurrency commits a clamped number on Enter, and an emptied box restores the stored one', async () => {
  const box = await browser.$('#concurrency')
  for (const [typed, stored] of [
    ['99', 16],
    ['0', 1],
    ['7', 7],
  ]) {
    await typeInto(browser, box, typed)
    await browser.keys(['Enter'])
    await waitForSetting('concurrency', stored)
    await browser.waitUntil(async () => (await box.getValue()) === String(stored), { timeout: PATIENCE })
  }
  // The number box takes no letters: what the player types that is no number leaves it
  // empty, and Enter puts the stored number back without saving anything.
  const stored = settingsFileState()
  const mark = await commands.mark()
  await typeInto(browser, box, 'abc')
  await browser.keys(['Enter'])
  await browser.waitUntil(async () => (await box.getValue()) === '7', { timeout: PATIENCE })
  // A save would have been sent with that key press and written before its reply.
  const sent = await commands.settle(mark)
  assert.deepEqual(settingsFileState(), stored, `settings.json was written again; the page sent ${JSON.stringify(sent.map((c) => c.cmd))}`)
})

test("Open logs opens the log folder with the desktop's folder handler, and says why when none can", async () => {
  const logDir = dirname(world.home.logFile)
  await waitForText(browser, logDir, { where: mainText })
  const pressOpenLogs = async () => {
    const mark = await commands.mark()
    await press(await button(browser, 'Open logs'))
    return (await commands.answered(mark, 'open_logs_dir')).reply
  }

  // No program here opens folders (a bare X server): the desktop's own answer comes back
  // as the opener's words, in an error toast.
  const refused = await pressOpenLogs()
  assert.equal(refused.ok, false)
  assert.equal(refused.error.code, 'INVALID')
  assert.match(refused.error.message, /^invalid input: \S/)
  await waitForToast(browser, refused.error.message)
  assert.deepEqual(world.home.opened().filter((u) => u.startsWith('/')), [])

  world.home.installFileManager()
  assert.deepEqual(await pressOpenLogs(), { ok: true, value: null })
  await browser.waitUntil(() => world.home.opened().includes(logDir), {
    timeout: PATIENCE,
    timeoutMsg: `opened only ${JSON.stringify(world.home.opened())}`,
  })
})

test('a build without an update key offers no check: "Check for updates" is disabled and sends nothing', async (t) => {
  const info = await invokeFromPage(browser, 'app_info')
  if (info.value.updaterConfigured) return t.skip('this build checks the real update host')
  await waitForText(browser, 'Updates are not configured for this build', { where: mainText })
  const check = await button(browser, 'Check for updates')
  assert.equal(await check.getAttribute('aria-disabled'), 'true')
  const mark = await commands.mark()
  await check.scrollIntoView({ block: 'center', behavior: 'instant' })
  const click = await check.click().then(
    () => 'clicked',
    (error) => error.message,
  )
  await browser.execute((b) => b.focus(), check)
  await browser.keys(['Enter'])
  await browser.keys([' '])
  const sent = await commands.settle(mark)
  assert.deepEqual(sent.filter((c) => c.cmd === 'check_for_update'), [], `a press sent the check (the click: ${click})`)
})

test('the licences dialog shows the notices of the interface and of the native program', async () => {
  const open = () => browser.execute(() => document.querySelector('[role="dialog"]') !== null)
  await press(await button(browser, 'View licenses'))
  await browser.waitUntil(open, { timeout: PATIENCE, timeoutMsg: 'the licences dialog did not open' })
  // Read from the page: the dialog fades in, and the driver reports no text while it does.
  const notices = () => browser.execute(() => document.querySelector('[role="dialog"] [data-testid="licenses-text"]')?.textContent ?? '')
  await browser.waitUntil(async () => /third-party notices/.test(await notices()), { timeout: PATIENCE }).catch(async (e) => {
    await screenshot(browser, 'settings-licenses-failed')
    throw new Error(`${e.message}; the dialog holds ${JSON.stringify((await notices()).slice(0, 200))}`)
  })
  assert.match(await notices(), /third-party notices for the interface/)
  // Only the blocks near the view hold their text: the native program's notices, which
  // follow the interface's, are read by scrolling through (the text stays in the page).
  const native = await waitForFrames(
    browser,
    `const done = arguments[arguments.length - 1];
    (${sweepNotices})().then((swept) => done(/third-party notices for the native program/.test(swept.text)), () => done(false))`,
  )
  assert.ok(native, 'the native program\'s notices never came into view')
  await screenshot(browser, 'settings-licenses')
  await press(await button(browser, 'Close'))
  await browser.waitUntil(async () => !(await open()), { timeout: PATIENCE, timeoutMsg: 'the licences dialog stayed open' })
})

test('the theme and the settings survive a restart', async () => {
  assert.equal(await theme(browser), 'dark') // the first start follows no stored choice
  await setTheme(browser, 'light')
  await world.quit()
  browser = await world.launch()
  commands = new CommandLog(browser)
  await commands.start()
  assert.equal(await theme(browser), 'light')
  await go(browser, 'settings')
  await browser.waitUntil(async () => (await (await browser.$('#launch-options')).getValue()) === '-novid +exec e2e', {
    timeout: PATIENCE,
  })
  assert.equal(await (await browser.$('#concurrency')).getValue(), '7')
  await setTheme(browser, 'dark')
})

test('the TF2 folder is chosen in the folder dialog; a cancelled dialog changes nothing', async () => {
  const manual = makeTf2Game(join(world.home.path, 'Games', 'Team Fortress 2'), '9540000')
  world.portal.answerNext(manual.gameDir)
  await press(await button(browser, 'Choose…'))
  const asked = await world.portal.dialog(1)
  assert.equal(asked.method, 'OpenFile')
  assert.equal(asked.title, 'Select your Team Fortress 2 folder')
  assert.equal(asked.options.directory, true)
  await waitForSetting('tf2Path', manual.gameDir)
  await waitForText(browser, manual.gameDir, { where: mainText })
  await waitForText(browser, 'Manual', { where: mainText })
  await waitForText(browser, 'TF2 · patch 9540000')
  await screenshot(browser, 'settings-manual-folder')

  // The player leaves the second dialog open for a while, then cancels it.
  world.portal.answerNext(null, { held: true })
  const choose = await button(browser, 'Choose…')
  await press(choose)
  const again = await world.portal.opened(2)
  assert.deepEqual([again.method, again.title, again.options.directory], ['OpenFile', asked.title, true])
  // A disabled button stays focusable: it says so with aria-disabled.
  const waiting = async () => (await choose.getAttribute('aria-disabled')) === 'true'
  await browser.waitUntil(waiting, { timeout: PATIENCE, timeoutMsg: 'Choose… stayed pressable with its dialog open' })
  world.portal.release()
  await world.portal.dialog(2)
  // The button comes back once the program has told the page that the dialog was cancelled.
  await browser.waitUntil(async () => !(await waiting()), { timeout: PATIENCE, timeoutMsg: 'Choose… stayed disabled after the cancel' })
  assert.equal(world.home.settings().tf2Path, manual.gameDir)
  const shown = await mainText(browser)
  assert.ok(shown.includes(manual.gameDir) && /manual/i.test(shown), `after the cancel the view shows:\n${shown.slice(0, 2000)}`)

  await press(await labelled(browser, 'Use auto-detection'))
  await waitForSetting('tf2Path', null)
  await waitForText(browser, 'Detected', { where: mainText })
  await waitForText(browser, `TF2 · patch ${world.steam.patchVersion}`)
})

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})

test('Quit ends the program', async () => {
  // The program may be gone before the driver hears back from the press: what the
  // press said matters only when the program is still there.
  let pressed = null
  await press(await button(browser, 'Quit')).catch((error) => {
    pressed = error
  })
  await world.ended().catch((error) => {
    throw pressed ?? error
  })
})
