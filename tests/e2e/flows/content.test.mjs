// Content packs: the catalogue's packs with their statuses; installing one (the bar
// moves, the toast names what was downloaded and reused, "Up to date", the files on
// disk); updating it after the catalogue changed; cancelling an update midway (no toast,
// the old version intact) and updating again, which resumes the half-downloaded file;
// verify, repair, uninstall after its confirmation; and the offline alert while the
// service is down. The files come from the HTTPS test CDN by domain name.
import assert from 'node:assert/strict'
import { existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, unlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { PATIENCE, screenshot } from '../lib/app.mjs'
import { TestCdn, slowReply } from '../lib/cdn.mjs'
import { CommandLog } from '../lib/commands.mjs'
import {
  PackVersion,
  binaryFile,
  differencesFrom,
  formatBytes,
  inode,
  packFolders,
  publish,
  textFile,
} from '../lib/content-packs.mjs'
import { ContentView, screenshotBothThemes } from '../lib/content-view.mjs'
import { button, mainText, setTheme, theme, waitForDialogShown, waitForText } from '../lib/ui.mjs'
import { openWorld } from '../lib/world-setup.mjs'

const MiB = 1024 * 1024
const INSTALLED_ACTIONS = ['Verify files', 'Repair', 'Uninstall']

const core = new PackVersion({
  key: 'core',
  name: 'Orvex Core',
  description: 'Materials and models every Orvex map uses.',
  version: '3',
  files: [textFile('materials/orvex/base.vmt', '"LightmappedGeneric" { "$basetexture" "orvex/base" }\n'), binaryFile('materials/orvex/base.vtf', 96 * 1024)],
})
const hud10 = new PackVersion({
  key: 'hud',
  name: 'Orvex HUD',
  description: 'The Orvex HUD.',
  version: '1.0',
  files: [
    textFile('resource/ui/hudplayerhealth.res', '"Resource/UI/HudPlayerHealth.res" { "health" { "xpos" "10" } }\n'),
    binaryFile('materials/vgui/hud/health.vtf', 4 * MiB),
    textFile('resource/ClientScheme.res', '"Scheme" { "Colors" { "Orvex" "76 222 255 255" } }\n'),
    textFile('scripts/hudlayout.res', '"Resource/HudLayout.res" { }\n'),
  ],
})
// 1.1 changes one file, drops one and adds one; the picture and the scheme stay.
const hud11 = hud10.next('1.1', {
  change: {
    'resource/ui/hudplayerhealth.res': Buffer.from('"Resource/UI/HudPlayerHealth.res" { "health" { "xpos" "24" } }\n'),
    'scripts/hudlayout.res': null,
  },
  add: [textFile('resource/ui/hudammo.res', '"Resource/UI/HudAmmo.res" { "ammo" { "xpos" "r80" } }\n')],
})
const maps1 = new PackVersion({
  key: 'maps',
  name: 'Orvex Maps',
  description: 'The maps of the Orvex rotation.',
  version: '1',
  files: [binaryFile('maps/orvex_arena.bsp', 1 * MiB, 'arena-1'), textFile('maps/readme.txt', 'Orvex Arena by the Orvex mappers.\n')],
})
const maps2 = maps1.next('2', { change: { 'maps/orvex_arena.bsp': binaryFile('x', 8 * MiB, 'arena-2').content } })
const mvm = new PackVersion({ key: 'mvm', name: 'Orvex MvM', version: '5', files: [textFile('scripts/population/orvex.pop', 'population {}\n')] })
const spray = new PackVersion({ key: 'spray', name: 'Orvex Sprays', version: '2', files: [binaryFile('materials/temp/spray.vtf', 12 * 1024)] })
// What Install all brings: a new core and the sprays offered again.
const core4 = core.next('4', { change: { 'materials/orvex/base.vtf': binaryFile('x', 128 * 1024, 'base-4').content } })
const spray3 = spray.next('3', { add: [textFile('materials/temp/spray.vmt', '"UnlitGeneric" { "$basetexture" "temp/spray" }\n')] })

let world
let browser
let cdn
let view
let commands
let cdnFolder
let folders
let cancelledPart = 0

/** Whether this volume can hard-link, as the program's own probe asks of the staging folder. */
function hardLinksWork(dir) {
  try {
    writeFileSync(join(dir, 'link-probe'), 'x')
    linkSync(join(dir, 'link-probe'), join(dir, 'link-probe-2'))
    return true
  } catch {
    return false
  } finally {
    rmSync(join(dir, 'link-probe'), { force: true })
    rmSync(join(dir, 'link-probe-2'), { force: true })
  }
}

before(async () => {
  // Outdated packs stay outdated until the flow updates them.
  world = await openWorld({ settings: { autoUpdateContent: false } })
  const steam = world.steam
  folders = { core: packFolders(steam, 'core'), hud: packFolders(steam, 'hud'), maps: packFolders(steam, 'maps'), mvm: packFolders(steam, 'mvm'), spray: packFolders(steam, 'spray') }
  core.installInto(folders.core.enabled)
  maps1.installInto(folders.maps.enabled)
  mvm.installInto(folders.mvm.disabled)
  spray.installInto(folders.spray.enabled)

  cdnFolder = mkdtempSync(join(tmpdir(), 'orvex-e2e-packs-'))
  cdn = await TestCdn.start({
    ...core.cdnFiles(cdnFolder),
    // Slow enough to watch the bar move: about 10 s.
    ...hud10.cdnFiles(cdnFolder, { 'materials/vgui/hud/health.vtf': { first: [slowReply(32 * 1024, 80)] } }),
    ...hud11.cdnFiles(cdnFolder),
    ...maps1.cdnFiles(cdnFolder),
    // The first request is cancelled midway; the second, the resumed one, is slow
    // enough to watch the half-downloaded file grow from where it stopped.
    ...maps2.cdnFiles(cdnFolder, { 'maps/orvex_arena.bsp': { first: [slowReply(64 * 1024, 100), slowReply(32 * 1024, 50)] } }),
    ...mvm.cdnFiles(cdnFolder),
    ...core4.cdnFiles(cdnFolder),
    ...spray3.cdnFiles(cdnFolder),
  })
  await publish(world.service, [core, hud10, maps2, mvm])
  browser = await world.launch({ args: cdn.args })
  view = new ContentView(browser)
  await view.startRecording()
  commands = new CommandLog(browser)
  await commands.start()
})

after(async () => {
  await world?.close()
  cdn?.stop()
  if (cdnFolder) rmSync(cdnFolder, { recursive: true, force: true })
})

test('the content view lists the catalogue and the installed packs with their statuses', async () => {
  await waitForText(browser, '2 packs to get', { where: mainText })
  assert.deepEqual(await view.keys(), ['core', 'hud', 'maps', 'mvm', 'spray'])
  const expected = {
    core: ['Up to date', INSTALLED_ACTIONS],
    hud: ['Not installed', ['Install']],
    maps: ['Update available', [...INSTALLED_ACTIONS, 'Update']],
    mvm: ['Disabled', INSTALLED_ACTIONS],
    // The service no longer lists it: nothing to verify against or repair from.
    spray: ['No longer offered', ['Verify files-', 'Repair-', 'Uninstall']],
  }
  for (const [key, [badge, actions]] of Object.entries(expected)) await view.waitForIdle(key, badge, actions)
  const maps = await view.card('maps')
  assert.match(maps.facts, /latest 2\b.*installed 1\b/s)
  assert.match(maps.facts, new RegExp(`${formatBytes(maps2.totalSize).replace('.', '\\.')} · 2 files`))
  assert.match(maps.facts, /updated 3d ago/)
  assert.match((await view.card('spray')).name, /orvex sprays/i)

  const figures = await view.figures()
  const installed = [core, maps1, mvm, spray].reduce((sum, v) => sum + v.totalSize, 0)
  assert.equal(figures.packs, '5')
  assert.equal(figures.installed, formatBytes(installed))
  assert.match(figures['free space'], /^\d+(\.\d)? (B|KB|MB|GB|TB)$/)
  assert.equal(await view.enabled(await button(browser, 'Install all (2)')), true)
  await screenshotBothThemes(browser, 'statuses')
})

const manifestRequests = async (key) => (await world.service.requests(`/api/content/packs/${key}/manifest`)).length

test('installing a pack moves its bar, toasts what was downloaded, and leaves its files on disk', async () => {
  const mark = await view.mark()
  assert.equal(await manifestRequests('hud'), 0)
  await view.press(await view.button('hud', 'Install'))
  await view.waitForCard('hud', 'its bar while downloading', (c) => c && /Downloading/.test(c.progress ?? '') && /\/ 4\.0 MB/.test(c.progress))
  await waitForText(browser, 'Downloading', { where: () => view.headline() })
  assert.deepEqual(await view.actions('hud'), ['Cancel'])
  await screenshotBothThemes(browser, 'installing', { keepToasts: true })

  const toast = await view.waitForToast(mark, 'Orvex HUD 1.0 installed')
  assert.equal(toast.text.trim(), `Orvex HUD 1.0 installed (${formatBytes(hud10.totalSize)} downloaded, 0 files reused)`)
  assert.equal(toast.type, 'success')
  await view.waitForIdle('hud', 'Up to date', INSTALLED_ACTIONS)
  assert.match((await view.card('hud')).facts, /installed 1\.0.*updated just now/s)

  const { bars, events, toasts } = await view.since(mark)
  // What the player saw: the bar at ever larger values on its way to the end.
  const values = bars.filter((b) => b.key === 'hud' && b.value !== null && b.value > 0 && b.value < 100).map((b) => b.value)
  assert.ok(new Set(values).size >= 3, `the bar showed only ${JSON.stringify(values)}`)
  assert.deepEqual(values, [...values].sort((a, b) => a - b), 'the bar went backwards')
  const phases = events.filter((e) => e.key === 'hud').map((e) => e.phase).filter((p, i, all) => p !== all[i - 1])
  assert.deepEqual(phases, ['fetching', 'planning', 'staging', 'downloading', 'verifying', 'installing', 'done'])
  assert.ok(events.some((e) => e.key === 'hud' && e.phase === 'downloading' && e.bytesPerSec > 0), 'no download rate was reported')
  assert.deepEqual(toasts.filter((t) => t.type !== 'success'), [])

  // The manifest came from the service once; the files from the CDN.
  assert.equal(await manifestRequests('hud'), 1)
  assert.deepEqual(differencesFrom(folders.hud.enabled, hud10), [])
  assert.equal(existsSync(folders.hud.staging), false, 'the staging folder stayed')
  assert.equal(existsSync(folders.hud.old), false)
  await waitForText(browser, '1 update ready', { where: () => view.headline() })
  await screenshotBothThemes(browser, 'installed', { keepToasts: true })
})

test('after the catalogue changes, Update downloads only what changed and reuses the rest', async () => {
  await publish(world.service, [core, hud11, maps2, mvm])
  await view.press(await button(browser, 'Refresh'))
  await view.waitForIdle('hud', 'Update available', [...INSTALLED_ACTIONS, 'Update'])
  assert.match((await view.card('hud')).facts, /latest 1\.1.*installed 1\.0/s)
  await waitForText(browser, '2 updates ready', { where: () => view.headline() })
  await screenshotBothThemes(browser, 'update-available')

  const picture = join(folders.hud.enabled, 'materials/vgui/hud/health.vtf')
  const pictureInode = inode(picture)
  const mark = await view.mark()
  await view.press(await view.button('hud', 'Update'))
  const changed = hud11.files.filter((f) => !hud10.files.some((o) => o.path === f.path && o.content.equals(f.content)))
  const downloaded = changed.reduce((sum, f) => sum + f.content.length, 0)
  const toast = await view.waitForToast(mark, 'Orvex HUD 1.1 installed')
  assert.equal(toast.text.trim(), `Orvex HUD 1.1 installed (${formatBytes(downloaded)} downloaded, 2 files reused)`)
  await view.waitForIdle('hud', 'Up to date', INSTALLED_ACTIONS)
  assert.match((await view.card('hud')).facts, /latest 1\.1.*installed 1\.1/s)

  assert.deepEqual(differencesFrom(folders.hud.enabled, hud11), [])
  // The unchanged picture was linked into the new version, not downloaded or copied.
  if (hardLinksWork(world.steam.tfDir)) assert.equal(inode(picture), pictureInode)
  assert.equal(existsSync(folders.hud.staging), false)
  assert.equal(existsSync(folders.hud.old), false)
})

test('cancelling an update midway shows no toast and keeps the old version', async () => {
  const mark = await view.mark()
  const calls = await commands.mark()
  await view.press(await view.button('maps', 'Update'))
  await view.waitForRecords(mark, 'a megabyte of the update', ({ events }) =>
    events.some((e) => e.key === 'maps' && e.phase === 'downloading' && e.bytesDone >= 1 * MiB),
  )
  const { events: sofar } = await view.since(mark)
  assert.equal(sofar.filter((e) => e.key === 'maps').at(-1).phase, 'downloading', 'the update ended before the cancel')

  await view.press(await view.button('maps', 'Cancel'))
  const update = await commands.answered(calls, 'install_content_pack', (args) => args.key === 'maps')
  assert.equal(update.reply.error?.code, 'CANCELLED', JSON.stringify(update.reply))
  const { events } = await view.waitForRecords(mark, 'the cancelled event', (r) => r.events.some((e) => e.key === 'maps' && e.phase === 'cancelled'))
  assert.equal(events.filter((e) => e.key === 'maps').at(-1).phase, 'cancelled')
  // A toast would be shown as the reply is handled; the card turns idle only after that,
  // once the list was read again, and every call sent by then has its reply.
  await view.waitForIdle('maps', 'Update available', [...INSTALLED_ACTIONS, 'Update'])
  await commands.settle(calls)
  assert.deepEqual((await view.since(mark)).toasts, [])
  assert.equal((await view.card('maps')).progress, null)

  assert.deepEqual(differencesFrom(folders.maps.enabled, maps1), [])
  assert.equal(existsSync(folders.maps.old), false)
  const part = join(folders.maps.staging, 'maps/orvex_arena.bsp.part')
  assert.ok(existsSync(part), 'no half-downloaded file was kept')
  cancelledPart = statSync(part).size
  assert.ok(cancelledPart >= 1 * MiB && cancelledPart < 8 * MiB, `the kept part holds ${cancelledPart} bytes`)
  assert.match(world.home.log(), /content maps: cancelled/)
})

test('updating again resumes the half-downloaded file', async () => {
  assert.ok(cancelledPart > 0, 'the cancel test did not leave a part')
  const part = join(folders.maps.staging, 'maps/orvex_arena.bsp.part')
  // The part file is watched as it grows: a restart from zero would truncate it.
  const sizes = []
  const watch = setInterval(() => {
    try {
      sizes.push(statSync(part).size)
    } catch {
      // not there (yet, or any more)
    }
  }, 20)
  const mark = await view.mark()
  try {
    await view.press(await view.button('maps', 'Update'))
    await view.waitForCard('maps', 'its bar while resuming', (c) => /Downloading/.test(c?.progress ?? ''))
    await screenshotBothThemes(browser, 'resuming', { keepToasts: true })
    const toast = await view.waitForToast(mark, 'Orvex Maps 2 installed')
    assert.equal(toast.text.trim(), `Orvex Maps 2 installed (${formatBytes(8 * MiB)} downloaded, 1 files reused)`)
  } finally {
    clearInterval(watch)
  }
  assert.ok(sizes.length > 0, 'the part file was never seen during the update')
  assert.ok(Math.min(...sizes) >= cancelledPart, `the part file shrank to ${Math.min(...sizes)} from ${cancelledPart}`)
  const { events } = await view.since(mark)
  const first = events.find((e) => e.key === 'maps' && e.phase === 'downloading' && e.bytesDone > 0)
  assert.ok(first && first.bytesDone >= cancelledPart, `the first download progress counted ${first?.bytesDone} bytes`)
  assert.equal(first.bytesTotal, 8 * MiB)

  await view.waitForIdle('maps', 'Up to date', INSTALLED_ACTIONS)
  assert.deepEqual(differencesFrom(folders.maps.enabled, maps2), [])
  assert.equal(existsSync(folders.maps.staging), false)
  assert.equal(existsSync(folders.maps.old), false)
  await waitForText(browser, 'Ready to play', { where: () => view.headline() })
})

test('verify reports an intact pack, then the missing and corrupted files', async () => {
  let mark = await view.mark()
  await view.press(await view.button('hud', 'Verify files'))
  const ok = await view.waitForToast(mark, 'Orvex HUD: all')
  assert.equal(ok.text.trim(), `Orvex HUD: all ${hud11.files.length} files verified`)
  assert.equal(ok.type, 'success')
  await view.waitForIdle('hud', 'Up to date', INSTALLED_ACTIONS)

  // The player's changes: one file gone, one edited (same length), one added.
  const dir = folders.hud.enabled
  unlinkSync(join(dir, 'resource/ui/hudammo.res'))
  const scheme = join(dir, 'resource/ClientScheme.res')
  writeFileSync(scheme, readFileSync(scheme).toString().replace('76 222 255', '99 222 255'))
  mkdirSync(join(dir, 'cfg'), { recursive: true })
  writeFileSync(join(dir, 'cfg/autoexec.cfg'), 'echo mine\n')

  mark = await view.mark()
  await view.press(await view.button('hud', 'Verify files'))
  const warned = await view.waitForToast(mark, 'Run Repair.')
  assert.equal(warned.text.trim(), 'Orvex HUD: 1 missing, 1 corrupted. Run Repair.')
  assert.equal(warned.type, 'warning')
  await view.waitForIdle('hud', 'Up to date', INSTALLED_ACTIONS)
  await screenshotBothThemes(browser, 'verify-failed', { keepToasts: true })
  assert.deepEqual((await view.since(mark)).toasts.map((t) => t.type), ['warning'])
  // Verify changes nothing.
  assert.equal(existsSync(join(dir, 'resource/ui/hudammo.res')), false)
  assert.equal(existsSync(join(dir, 'cfg/autoexec.cfg')), true)
})

test('repair downloads the broken files, keeps the intact ones and drops what the player added', async () => {
  let mark = await view.mark()
  await view.press(await view.button('hud', 'Repair'))
  const broken = hud11.files.filter((f) => f.path === 'resource/ui/hudammo.res' || f.path === 'resource/ClientScheme.res')
  const toast = await view.waitForToast(mark, 'Orvex HUD 1.1 installed')
  assert.equal(toast.text.trim(), `Orvex HUD 1.1 installed (${formatBytes(broken.reduce((s, f) => s + f.content.length, 0))} downloaded, 2 files reused)`)
  const { events } = await view.since(mark)
  // A repair hashes the folder instead of trusting the marker: one step per file found.
  const hashed = events.filter((e) => e.key === 'hud' && e.phase === 'planning' && e.filesTotal > 0)
  assert.equal(hashed.at(-1)?.filesDone, 4, JSON.stringify(hashed))
  await view.waitForIdle('hud', 'Up to date', INSTALLED_ACTIONS)
  assert.deepEqual(differencesFrom(folders.hud.enabled, hud11), [])

  mark = await view.mark()
  await view.press(await view.button('hud', 'Verify files'))
  await view.waitForToast(mark, `Orvex HUD: all ${hud11.files.length} files verified`)
})

test('Install all gets the packs to get one after another, without a toast of its own', async () => {
  await publish(world.service, [core4, hud11, maps2, mvm, spray3])
  await view.press(await button(browser, 'Refresh'))
  await view.waitForIdle('core', 'Update available', [...INSTALLED_ACTIONS, 'Update'])
  await view.waitForIdle('spray', 'Update available', [...INSTALLED_ACTIONS, 'Update'])
  await waitForText(browser, '2 updates ready', { where: () => view.headline() })

  const mark = await view.mark()
  const calls = await commands.mark()
  await view.press(await button(browser, 'Install all (2)'))
  // The view is busy until the last pack's reply was handled and the list read again.
  await waitForText(browser, 'Ready to play', { where: () => view.headline() })
  const installs = (await commands.settle(calls)).filter((c) => c.cmd === 'install_content_pack')
  assert.deepEqual(
    installs.map((c) => [c.args.key, c.reply.ok]),
    [
      ['core', true],
      ['spray', true],
    ],
  )
  assert.ok(installs[1].sent > installs[0].answered, 'the second pack was sent before the first was done')
  await view.waitForIdle('core', 'Up to date', INSTALLED_ACTIONS)
  await view.waitForIdle('spray', 'Up to date', INSTALLED_ACTIONS)
  assert.deepEqual(differencesFrom(folders.core.enabled, core4), [])
  assert.deepEqual(differencesFrom(folders.spray.enabled, spray3), [])
  assert.deepEqual(
    (await view.since(mark)).events.filter((e) => e.phase === 'done').map((e) => e.key),
    ['core', 'spray'],
  )
  // Install all reports only failures.
  assert.deepEqual((await view.since(mark)).toasts, [])
  assert.equal(await view.enabled(await button(browser, 'Install all (0)')), false)
})

test('uninstall asks first; Keep keeps the pack, Uninstall removes its folders', async () => {
  const dialog = () => browser.execute(() => document.querySelector('[role="alertdialog"]')?.innerText ?? null)
  const open = async () => {
    await view.press(await view.button('hud', 'Uninstall'))
    await waitForDialogShown(browser, '[role="alertdialog"]')
  }
  const keep = async () => {
    await view.press(await browser.$('//*[@role="alertdialog"]//button[normalize-space(.)="Keep"]'))
    await browser.waitUntil(async () => (await dialog()) === null, { timeout: PATIENCE, timeoutMsg: 'the confirmation stayed' })
  }
  const mark = await view.mark()
  const calls = await commands.mark()
  const manifestsBefore = await manifestRequests('hud')
  await open()
  const text = await dialog()
  assert.match(text, /Uninstall Orvex HUD\?/)
  assert.match(text, /Removes tf\/custom\/orvex-hud\. You'll download it again when joining a Orvex server\./)
  // Both themes of the open confirmation; the theme button is behind it.
  const first = await theme(browser)
  await screenshot(browser, `content-uninstall-confirm-${first}`)
  await keep()
  const other = first === 'dark' ? 'light' : 'dark'
  await setTheme(browser, other)
  await open()
  await screenshot(browser, `content-uninstall-confirm-${other}`)
  await keep()
  await setTheme(browser, first)
  // Keep would have sent the uninstall with its press; every call sent since is answered.
  const sent = await commands.settle(calls)
  assert.deepEqual(sent.filter((c) => c.cmd === 'uninstall_content_pack'), [])
  assert.deepEqual(differencesFrom(folders.hud.enabled, hud11), [])
  assert.deepEqual((await view.since(mark)).toasts, [])

  // A staging folder left behind goes with the pack.
  mkdirSync(join(folders.hud.staging, 'resource'), { recursive: true })
  writeFileSync(join(folders.hud.staging, 'resource/ClientScheme.res.part'), 'half')
  await open()
  await view.press(await browser.$('//*[@role="alertdialog"]//button[normalize-space(.)="Uninstall"]'))
  const toast = await view.waitForToast(mark, 'Orvex HUD uninstalled')
  assert.equal(toast.text.trim(), 'Orvex HUD uninstalled')
  await view.waitForIdle('hud', 'Not installed', ['Install'])
  for (const dir of Object.values(folders.hud)) assert.equal(existsSync(dir), false, `${dir} is still there`)
  // Uninstalling needs no manifest.
  assert.equal(await manifestRequests('hud'), manifestsBefore)
  assert.deepEqual(differencesFrom(folders.maps.enabled, maps2), [], 'another pack was touched')
  await waitForText(browser, '1 pack to get', { where: () => view.headline() })
})

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})

test('while the service is down the view says so and still lists the installed packs', async () => {
  // Down means gone: while the fake service is still ending, a request on a connection it
  // kept alive may be taken and never answered, and the program would wait out its timeout.
  world.service.stop()
  let timer
  await Promise.race([
    world.service.ended(),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('the fake service did not end')), PATIENCE)
    }),
  ]).finally(() => clearTimeout(timer))
  await view.press(await button(browser, 'Refresh'))
  await waitForText(browser, "Can't reach Orvex", { where: mainText })
  const alert = await browser.execute(
    () => Array.from(document.querySelectorAll('main [role="alert"]')).find((a) => /reach/i.test(a.innerText))?.innerText ?? '',
  )
  // The reason is the failed request's own message.
  assert.match(alert, /Can't reach Orvex\s+network error: /i)

  // Installed packs only, from their markers (the enabled ones in the order the folder
  // lists them, then the disabled one); nothing to verify against, repair from or get.
  let keys = []
  await browser
    .waitUntil(async () => (keys = await view.keys()).length === 4 && keys[3] === 'mvm', { timeout: PATIENCE })
    .catch(() => assert.fail(`the offline list is ${JSON.stringify(keys)}`))
  assert.deepEqual([...keys].sort(), ['core', 'maps', 'mvm', 'spray'])
  const offline = ['Verify files-', 'Repair-', 'Uninstall']
  await view.waitForIdle('core', 'Up to date', offline)
  await view.waitForIdle('maps', 'Up to date', offline)
  await view.waitForIdle('spray', 'Up to date', offline)
  await view.waitForIdle('mvm', 'Disabled', offline)
  const maps = await view.card('maps')
  assert.doesNotMatch(maps.facts, /latest/)
  assert.match(maps.facts, /installed 2/)
  assert.equal(await view.enabled(await button(browser, 'Install all (0)')), false)
  await screenshotBothThemes(browser, 'offline')
})
