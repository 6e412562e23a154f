// Custom folder: the listing with kinds, VPK part files and conflicts, narrowed by the
// filter chips and the filter box; an entry disabled and enabled again (its files move
// between tf/custom and tf/custom_disabled); an entry deleted after its confirmation; a
// backup into the file the save dialog names (answered by the test's portal) with its
// progress bar and toast, and the ZIP it left; a restore after its confirmation from the
// file the open dialog names: the tree as it was backed up, the replaced folders kept
// aside, the installed packs kept.
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { PATIENCE, screenshot } from '../lib/app.mjs'
import { PackVersion, differencesFrom, formatBytes, packFolders, publish, textFile } from '../lib/content-packs.mjs'
import { ContentView } from '../lib/content-view.mjs'
import { customFolders, customTrees, namesIn, writeFolderEntry, writeVpkEntry, zipMembers } from '../lib/custom-folder.mjs'
import { CustomView } from '../lib/custom-view.mjs'
import { button, go, mainText, press, setTheme, theme, typeInto, waitForText } from '../lib/ui.mjs'
import { openWorld } from '../lib/world-setup.mjs'

const CORE = new PackVersion({
  key: 'core',
  name: 'Orvex Core',
  version: '3',
  files: [textFile('scripts/orvex_core.txt', 'core 3\n'), textFile('materials/orvex/logo.vmt', '"LightmappedGeneric" {}\n')],
})
// Installed only after the backup was made: the backup does not know it.
const MAPS = new PackVersion({ key: 'maps', name: 'Orvex Maps', version: '1', files: [textFile('maps/orvex_lobby.txt', 'lobby\n')] })

const MINIGUN = 'materials/models/weapons/c_minigun.vmt'
const HUDLAYOUT = 'scripts/hudlayout.res'
const AUTOEXEC = 'cfg/autoexec.cfg'
const ZIP_FILTER = [['Zip archive', [[0, '*.[zZ][iI][pP]']]]]

let world
let browser
let view
let folders
let entrySizes
let backedUp // the trees the backup was made of
let zipPath

// The entries a player gathered by hand, with what each should read as in the table.
function fillCustomFolders() {
  const { enabled, disabled } = folders
  const hudFiles = { [HUDLAYOUT]: '"Resource/HudLayout.res" { flawhud }\n', 'resource/clientscheme.res': 'Scheme {}\n' }
  // Enough files that the backup reports progress more than once (every 25th file).
  for (let n = 0; n < 30; n++) hudFiles[`resource/ui/panel_${String(n).padStart(2, '0')}.res`] = `"panel ${n}" {}\n`
  writeFolderEntry(enabled, 'flawhud', hudFiles)
  writeFolderEntry(enabled, 'rayshud', {
    [HUDLAYOUT]: '"Resource/HudLayout.res" { rayshud }\n',
    'resource/ui/mainmenuoverride.res': 'menu\n',
    [AUTOEXEC]: 'hud_reloadscheme\n',
  })
  writeVpkEntry(
    enabled,
    'skins',
    { [MINIGUN]: '"VertexLitGeneric" { skin }\n', 'materials/models/weapons/c_minigun.vtf': randomBytes(3000), 'models/weapons/c_minigun.mdl': randomBytes(2000) },
    2,
  )
  // The game reads paths without letter case: this folder and the VPK provide the same file.
  writeFolderEntry(enabled, 'Loose Minigun', { 'Materials/Models/Weapons/C_Minigun.vmt': '"VertexLitGeneric" { loose }\n' })
  writeFolderEntry(enabled, 'hitsounds', { 'sound/ui/hitsound.wav': randomBytes(1500) })
  writeFolderEntry(enabled, 'cp_orange', { 'maps/cp_orange.bsp': randomBytes(5000) })
  writeFileSync(join(enabled, 'readme.txt'), 'what is in here\n')
  // Disabled entries provide nothing to the game, so this one conflicts with no one.
  writeFolderEntry(disabled, 'old-config', { [AUTOEXEC]: 'fps_max 240\n', 'cfg/network.cfg': 'rate 196608\n' })
  // A large file that compresses badly keeps the backup busy long enough to watch its bar.
  writeFolderEntry(disabled, 'demos', { 'match.dem': randomBytes(40 * 1024 * 1024) })
  CORE.installInto(packFolders(world.steam, 'core').enabled)
}

function sizeOnDisk(path) {
  const st = statSync(path)
  if (!st.isDirectory()) return st.size
  return Object.values(treeSizes(path)).reduce((a, b) => a + b, 0)
}

function treeSizes(dir, sub = '', out = {}) {
  for (const name of namesIn(join(dir, sub))) {
    const rel = sub ? `${sub}/${name}` : name
    const st = statSync(join(dir, rel))
    if (st.isDirectory()) treeSizes(dir, rel, out)
    else out[rel] = st.size
  }
  return out
}

// What each row shows: [name, on, kind, type, chunks, conflicts].
const LISTING = [
  ['cp_orange', true, 'folder', 'Map', null, null],
  ['flawhud', true, 'folder', 'HUD', null, '1'],
  ['hitsounds', true, 'folder', 'Hitsound', null, null],
  ['Loose Minigun', true, 'folder', 'Skin / model', null, '1'],
  ['orvex-core', true, 'folder', 'Orvex pack', null, null],
  ['rayshud', true, 'folder', 'HUD', null, '1'],
  ['readme.txt', true, 'file', 'Other', null, null],
  ['skins_dir.vpk', true, 'vpk', 'Skin / model', '+2 chunks', '1'],
  ['demos', false, 'folder', 'Other', null, null],
  ['old-config', false, 'folder', 'Config', null, null],
]

function shown(rows) {
  return rows.map((r) => [r.name, r.on, r.kind, r.type, r.chunks, r.conflicts])
}

before(async () => {
  world = await openWorld()
  folders = customFolders(world.steam)
  fillCustomFolders()
  const sizes = {}
  for (const [name, on] of LISTING) sizes[name] = sizeOnDisk(join(on ? folders.enabled : folders.disabled, name))
  // A VPK's size counts its part files.
  for (const part of ['skins_000.vpk', 'skins_001.vpk']) sizes['skins_dir.vpk'] += statSync(join(folders.enabled, part)).size
  entrySizes = sizes
  await publish(world.service, [CORE, MAPS])
  browser = await world.launch()
  view = new CustomView(browser)
  await go(browser, 'custom')
  await view.startRecording()
})
after(() => world?.close())

test('the listing shows every entry with its kind, type, size, part files and conflicts', async () => {
  const rows = await view.waitForRows('all ten entries', (rows) => rows.length === LISTING.length)
  assert.deepEqual(shown(rows), LISTING)
  for (const row of rows) {
    assert.equal(row.size, formatBytes(entrySizes[row.name]), `size of ${row.name}`)
    assert.equal(row.struck, !row.on, `${row.name} struck through only when disabled`)
    assert.equal(row.switchLabel, (row.on ? 'Disable ' : 'Enable ') + row.name)
    // An installed pack is removed from the Content page, not here.
    assert.deepEqual(row.buttons, row.pack ? [`Show ${row.name}`] : [`Show ${row.name}`, `Delete ${row.name}`], row.name)
    assert.equal(row.pack, row.name === 'orvex-core')
  }
  const total = Object.values(entrySizes).reduce((a, b) => a + b, 0)
  assert.deepEqual(await view.figures(), { entries: '10', enabled: '8', 'total size': formatBytes(total), 'conflicting files': '2' })
  assert.deepEqual(await view.conflicts(), [
    { path: MINIGUN, entries: 'Loose Minigun · skins_dir.vpk' },
    { path: HUDLAYOUT, entries: 'flawhud · rayshud' },
  ])

  // The chips: each lets its entries through, shows itself pressed, and the conflict lines
  // stay with the lists that can hold conflicts.
  const names = (rows) => rows.map((r) => r.name).join()
  const pressedChips = () => browser.execute(() => Array.from(document.querySelectorAll('main fieldset button[aria-pressed="true"]')).map((b) => b.innerText.trim()))
  for (const [chip, wanted, conflictLines] of [
    ['Enabled', LISTING.filter(([, on]) => on).map(([name]) => name), 0],
    ['Conflicts', ['flawhud', 'Loose Minigun', 'rayshud', 'skins_dir.vpk'], 2],
    ['Disabled', ['demos', 'old-config'], 0],
    ['All', LISTING.map(([name]) => name), 2],
  ]) {
    await press(await button(browser, chip))
    await view.waitForRows(`the entries of ${chip}`, (r) => names(r) === wanted.join())
    assert.deepEqual(await pressedChips(), [chip])
    assert.equal((await view.conflicts()).length, conflictLines, `conflict lines under ${chip}`)
  }

  // The filter box: a part of the name, in any letter case, blanks around it ignored; it
  // works together with the chips, and emptied it lets every entry through again.
  const filter = await browser.$('input[aria-label="Filter entries"]')
  await typeInto(browser, filter, '  HUD ')
  await view.waitForRows('the entries whose names hold hud', (r) => names(r) === 'flawhud,rayshud')
  await press(await button(browser, 'Disabled'))
  await waitForText(browser, 'Nothing here.', { where: mainText })
  assert.deepEqual(await view.rows(), [])
  await press(await button(browser, 'All'))
  await view.waitForRows('the entries whose names hold hud again', (r) => names(r) === 'flawhud,rayshud')
  await typeInto(browser, filter, 'minigun')
  await view.waitForRows('the entry whose name holds minigun', (r) => names(r) === 'Loose Minigun')
  await typeInto(browser, filter, '')
  await view.waitForRows('every entry again', (r) => names(r) === LISTING.map(([name]) => name).join())

  const first = await theme(browser)
  await screenshot(browser, `custom-listing-${first}`)
  const other = first === 'dark' ? 'light' : 'dark'
  await setTheme(browser, other)
  await screenshot(browser, `custom-listing-${other}`)
  await setTheme(browser, first)
})

test('disabling a VPK moves it with its part files, enabling moves them back; the conflicts follow', async () => {
  const vpkFiles = ['skins_000.vpk', 'skins_001.vpk', 'skins_dir.vpk']
  const bytes = Object.fromEntries(vpkFiles.map((f) => [f, readFileSync(join(folders.enabled, f))]))
  await press(await view.control('Disable skins_dir.vpk'))
  await browser.waitUntil(() => vpkFiles.every((f) => existsSync(join(folders.disabled, f)) && !existsSync(join(folders.enabled, f))), {
    timeout: PATIENCE,
    timeoutMsg: `after disabling: custom holds ${namesIn(folders.enabled)}, custom_disabled ${namesIn(folders.disabled)}`,
  })
  for (const f of vpkFiles) assert.ok(readFileSync(join(folders.disabled, f)).equals(bytes[f]), `${f} moved unchanged`)
  const rows = await view.waitForRows('the VPK disabled', (r) => r.find((x) => x.name === 'skins_dir.vpk')?.on === false)
  const vpk = rows.find((r) => r.name === 'skins_dir.vpk')
  assert.deepEqual([vpk.struck, vpk.chunks, vpk.conflicts, vpk.switchLabel], [true, '+2 chunks', null, 'Enable skins_dir.vpk'])
  // Disabled now: listed with the disabled entries, and no longer in conflict with the loose folder.
  assert.deepEqual(rows.map((r) => r.name).slice(-3), ['demos', 'old-config', 'skins_dir.vpk'])
  assert.equal(rows.find((r) => r.name === 'Loose Minigun').conflicts, null)
  assert.deepEqual(await view.conflicts(), [{ path: HUDLAYOUT, entries: 'flawhud · rayshud' }])
  assert.equal((await view.figures())['conflicting files'], '1')

  await press(await view.control('Enable skins_dir.vpk'))
  await browser.waitUntil(() => vpkFiles.every((f) => existsSync(join(folders.enabled, f)) && !existsSync(join(folders.disabled, f))), {
    timeout: PATIENCE,
    timeoutMsg: `after enabling: custom holds ${namesIn(folders.enabled)}, custom_disabled ${namesIn(folders.disabled)}`,
  })
  for (const f of vpkFiles) assert.ok(readFileSync(join(folders.enabled, f)).equals(bytes[f]), `${f} moved back unchanged`)
  await view.waitForRows('the listing as it was', (r) => JSON.stringify(shown(r)) === JSON.stringify(LISTING))

  // A disabled folder, once enabled, competes with the HUD over the autoexec.
  await press(await view.control('Enable old-config'))
  await browser.waitUntil(() => existsSync(join(folders.enabled, 'old-config', AUTOEXEC)), { timeout: PATIENCE })
  assert.ok(!existsSync(join(folders.disabled, 'old-config')))
  let conflicts = []
  await browser
    .waitUntil(async () => (conflicts = await view.conflicts()).length === 3, { timeout: PATIENCE })
    .catch(() => {
      throw new Error(`enabled old-config took part in no conflict: ${JSON.stringify(conflicts)}`)
    })
  assert.deepEqual(conflicts[0], { path: AUTOEXEC, entries: 'old-config · rayshud' })
  assert.equal((await view.row('old-config')).conflicts, '1')
  await press(await view.control('Disable old-config'))
  await browser.waitUntil(() => existsSync(join(folders.disabled, 'old-config', AUTOEXEC)), { timeout: PATIENCE })
  assert.ok(!existsSync(join(folders.enabled, 'old-config')))
  await view.waitForRows('the listing as it was', (r) => JSON.stringify(shown(r)) === JSON.stringify(LISTING))
})

test('an entry is deleted only after its confirmation', async () => {
  const entry = join(folders.enabled, 'cp_orange')
  await press(await view.control('Delete cp_orange'))
  await browser.waitUntil(async () => (await view.confirmation()) !== null, { timeout: PATIENCE, timeoutMsg: 'no confirmation' })
  const asked = await view.confirmation()
  assert.match(asked, /Delete cp_orange\?/)
  assert.match(asked, new RegExp(`This permanently removes 1 files \\(${formatBytes(entrySizes.cp_orange)}\\) from your custom folder`))
  await press(await view.confirmationButton('Cancel'))
  await browser.waitUntil(async () => (await view.confirmation()) === null, { timeout: PATIENCE, timeoutMsg: 'the confirmation stayed' })
  assert.ok(existsSync(join(entry, 'maps/cp_orange.bsp')), 'a cancelled delete removed the entry')

  const mark = await view.mark()
  await press(await view.control('Delete cp_orange'))
  await browser.waitUntil(async () => (await view.confirmation()) !== null, { timeout: PATIENCE, timeoutMsg: 'no confirmation' })
  await press(await view.confirmationButton('Delete'))
  const toast = await view.waitForToast(mark, 'Deleted cp_orange')
  assert.equal(toast.type, 'success')
  assert.ok(!existsSync(entry), 'the entry is still on disk')
  await view.waitForRows('the entry gone', (r) => r.length === LISTING.length - 1 && !r.some((x) => x.name === 'cp_orange'))
  assert.equal((await view.figures()).entries, '9')
})

test('a backup goes to the file the save dialog names, with its progress bar and toast', async () => {
  backedUp = customTrees(world.steam)
  const files = Object.keys(backedUp.custom).length + Object.keys(backedUp.custom_disabled).length
  const folder = join(world.home.path, 'My Backups')
  mkdirSync(folder)
  zipPath = join(folder, 'custom backup.zip')
  world.portal.answerNext(zipPath, { held: true })
  const mark = await view.mark()
  const dialogs = world.portal.asked.length
  await press(await button(browser, 'Back up'))

  const asked = await world.portal.opened(dialogs + 1)
  assert.equal(asked.method, 'SaveFile')
  assert.equal(asked.options.current_name, 'orvex-custom-backup.zip')
  assert.deepEqual(asked.options.filters, ZIP_FILTER)
  // While the dialog is open neither a second backup nor a restore can be started.
  // The buttons stay focusable when disabled: they say so with aria-disabled.
  const pressable = async () =>
    Promise.all(['Back up', 'Restore'].map(async (b) => (await (await button(browser, b)).getAttribute('aria-disabled')) !== 'true'))
  await browser.waitUntil(async () => (await pressable()).every((on) => !on), {
    timeout: PATIENCE,
    timeoutMsg: 'Back up or Restore stayed pressable with the dialog open',
  })
  world.portal.release()
  // The bar shows while the large file is compressed.
  await browser
    .waitUntil(async () => (await view.since(mark)).bars.some((b) => b.label === 'Backup progress'), { timeout: PATIENCE, interval: 50 })
    .catch(() => {
      throw new Error('the backup showed no progress bar')
    })
  await screenshot(browser, 'custom-backup-progress')

  const toast = await view.waitForToast(mark, 'Backup saved')
  assert.equal(toast.type, 'success')
  assert.equal(toast.text.trim(), `Backup saved: ${zipPath} (${formatBytes(statSync(zipPath).size)})`)
  const seen = await view.since(mark)
  const bars = seen.bars.filter((b) => b.label !== null)
  assert.ok(bars.length > 0 && bars.every((b) => b.label === 'Backup progress' && Number(b.value) >= 0 && Number(b.value) <= 100), JSON.stringify(seen.bars))
  await browser.waitUntil(async () => (await view.since(mark)).bars.at(-1).label === null, { timeout: PATIENCE, timeoutMsg: 'the bar stayed' })
  await browser.waitUntil(async () => (await pressable()).every((on) => on), { timeout: PATIENCE, timeoutMsg: 'Back up and Restore stayed disabled' })
  // Progress only goes forward, and ends with every file done.
  assert.ok(seen.events.length >= 2, JSON.stringify(seen.events))
  assert.ok(seen.events.every((e, i) => !e.restoring && e.filesTotal === files && (i === 0 || e.filesDone >= seen.events[i - 1].filesDone)), JSON.stringify(seen.events))
  assert.deepEqual([seen.events.at(-1).filesDone, seen.events.at(-1).filesTotal], [files, files])

  // The archive: the marker first, then every file of both folders unchanged; no installed pack.
  const members = zipMembers(zipPath)
  assert.equal(members[0].name, 'orvex-backup.json')
  const marker = JSON.parse(members[0].text)
  assert.deepEqual([marker.app, marker.files, marker.includesOrvexPacks], ['orvex-desktop', files, false])
  const inZip = Object.fromEntries(members.slice(1).map((m) => [m.name, m.sha256]))
  const onDisk = {}
  for (const [top, tree] of Object.entries(backedUp)) for (const [rel, hash] of Object.entries(tree)) onDisk[`${top}/${rel}`] = hash
  assert.deepEqual(inZip, onDisk)
  // Formats compressed already are stored as they are; the rest deflated.
  for (const m of members.slice(1)) assert.equal(m.method, /\.(vpk|vtf|mp3|ogg|bsp|zip|bz2)$/i.test(m.name) ? 0 : 8, m.name)
  assert.deepEqual(namesIn(folder), ['custom backup.zip'])
})

test('a restore asks first, then puts back the backed-up tree and keeps the installed packs', async () => {
  // What the player changed since the backup: an entry removed, a file edited, a new entry, a pack installed.
  rmSync(join(folders.enabled, 'hitsounds'), { recursive: true })
  writeFileSync(join(folders.enabled, 'flawhud', HUDLAYOUT), '"Resource/HudLayout.res" { edited }\n')
  writeFolderEntry(folders.enabled, 'after-backup', { 'cfg/after.cfg': 'echo after\n' })
  MAPS.installInto(packFolders(world.steam, 'maps').enabled)
  assert.notDeepEqual(customTrees(world.steam), backedUp)

  const dialogs = world.portal.asked.length
  await press(await button(browser, 'Restore'))
  await browser.waitUntil(async () => (await view.confirmation()) !== null, { timeout: PATIENCE, timeoutMsg: 'no confirmation' })
  const asked = await view.confirmation()
  assert.match(asked, /Restore a backup\?/)
  assert.match(asked, /installed Orvex packs stay as they are/)
  await press(await view.confirmationButton('Cancel'))
  await browser.waitUntil(async () => (await view.confirmation()) === null, { timeout: PATIENCE, timeoutMsg: 'the confirmation stayed' })
  assert.equal(world.portal.asked.length, dialogs, 'a cancelled restore opened a dialog')

  world.portal.answerNext(zipPath)
  const mark = await view.mark()
  await press(await button(browser, 'Restore'))
  await browser.waitUntil(async () => (await view.confirmation()) !== null, { timeout: PATIENCE, timeoutMsg: 'no confirmation' })
  await press(await view.confirmationButton('Choose backup…'))
  const open = await world.portal.dialog(dialogs + 1)
  assert.deepEqual([open.method, open.options.directory, open.options.multiple, open.options.filters], ['OpenFile', false, false, ZIP_FILTER])

  const files = Object.keys(backedUp.custom).length + Object.keys(backedUp.custom_disabled).length
  const toast = await view.waitForToast(mark, 'Restored')
  assert.equal(toast.type, 'success')
  const snapshots = join(world.steam.tfDir, 'orvex_staging', 'pre-restore')
  const match = toast.text.trim().match(/^Restored ([\d,]+) files\. Previous folder kept in (.+)$/)
  assert.ok(match, toast.text)
  assert.equal(match[1], files.toLocaleString('en-US'))
  const previous = match[2]
  assert.deepEqual(namesIn(snapshots).map((n) => join(snapshots, n)), [previous])

  // The folders are the backed-up ones again, byte for byte; both packs are where they were.
  assert.deepEqual(customTrees(world.steam), backedUp)
  assert.deepEqual(differencesFrom(packFolders(world.steam, 'core').enabled, CORE), [])
  assert.deepEqual(differencesFrom(packFolders(world.steam, 'maps').enabled, MAPS), [])
  // What the restore replaced is kept aside, the player's later changes with it.
  assert.ok(existsSync(join(previous, 'custom', 'after-backup', 'cfg', 'after.cfg')))
  assert.equal(readFileSync(join(previous, 'custom', 'flawhud', HUDLAYOUT), 'utf8'), '"Resource/HudLayout.res" { edited }\n')
  assert.deepEqual(namesIn(join(world.steam.tfDir, 'orvex_staging', 'restore')), [])

  const seen = await view.since(mark)
  assert.ok(seen.events.length > 0 && seen.events.every((e) => e.restoring), JSON.stringify(seen.events))
  assert.equal(seen.events.at(-1).filesDone, seen.events.at(-1).filesTotal)

  const rows = await view.waitForRows('the restored listing', (r) => r.some((x) => x.name === 'hitsounds') && r.some((x) => x.name === 'orvex-maps'))
  assert.ok(!rows.some((r) => r.name === 'after-backup'), 'an entry made after the backup is still listed')
  assert.deepEqual(
    rows.filter((r) => r.pack).map((r) => [r.name, r.type]),
    [
      ['orvex-core', 'Orvex pack'],
      ['orvex-maps', 'Orvex pack'],
    ],
  )
  await screenshot(browser, 'custom-restored')

  // The Content page still counts both packs as installed.
  await go(browser, 'content')
  const content = new ContentView(browser)
  for (const key of ['core', 'maps']) await content.waitForCard(key, 'Up to date', (c) => c?.badge === 'Up to date')
})

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})
