// Layout of the custom-folder view with 40 entries (folders, VPKs with part files, loose
// files, an installed pack, enabled and disabled, many in conflict, one with a name far
// wider than its column): at the smallest window (900 x 600) and at the default one
// (1180 x 760) every row and every button of every row can be scrolled to and is what a
// click at its middle reaches; the last row's switch takes a real click and moves its files.
import assert from 'node:assert/strict'
import { existsSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { PATIENCE, screenshot } from '../lib/app.mjs'
import { PackVersion, packFolders, textFile } from '../lib/content-packs.mjs'
import { customFolders, namesIn, writeFolderEntry, writeVpkEntry } from '../lib/custom-folder.mjs'
import { CustomView } from '../lib/custom-view.mjs'
import { ENTRY_ROWS, scrollToEnd, surveyAt, sweep, unreachable, waitForListsDrawn } from '../lib/survey.mjs'
import { go, mainText, press, waitForText } from '../lib/ui.mjs'
import { openWorld } from '../lib/world-setup.mjs'

const SIZES = [
  [900, 600],
  [1180, 760],
]
const LONG_NAME = 'a-hud-whose-name-is-far-wider-than-the-name-column-of-the-table-at-any-window-size'

/** 40 entries: [name, enabled, pack]; written to disk by `fill`. */
function makeEntries(folders, steam) {
  const entries = []
  const put = (name, enabled, write) => {
    write(enabled ? folders.enabled : folders.disabled, name)
    entries.push({ name, enabled, pack: name.startsWith('orvex-') })
  }
  for (let n = 1; entries.length < 38; n++) {
    const id = String(n).padStart(2, '0')
    const enabled = n % 5 !== 0
    switch (n % 4) {
      case 0:
        put(`skin-${id}`, enabled, (dir, name) => writeFolderEntry(dir, name, { [`materials/models/player/item_${n % 6}.vmt`]: `skin ${n}\n` }))
        break
      case 1:
        put(`pack${id}_dir.vpk`, enabled, (dir) => writeVpkEntry(dir, `pack${id}`, { [`sound/ui/hitsound_${n % 3}.wav`]: `wav ${n}` }, (n % 3) + 1))
        break
      case 2:
        put(`notes-${id}.txt`, enabled, (dir, name) => writeFileSync(join(dir, name), `notes ${n}\n`))
        break
      default:
        put(`hud-${id}`, enabled, (dir, name) => writeFolderEntry(dir, name, { 'scripts/hudlayout.res': `hud ${n}\n`, [`resource/ui/panel_${n}.res`]: 'x\n' }))
    }
  }
  put(LONG_NAME, true, (dir, name) => writeFolderEntry(dir, name, { 'scripts/hudlayout.res': 'long\n' }))
  const core = new PackVersion({ key: 'core', name: 'Orvex Core', version: '1', files: [textFile('scripts/core.txt', 'core\n')] })
  put('orvex-core', true, () => core.installInto(packFolders(steam, 'core').enabled))
  return entries
}

let world
let browser
let view
let folders
let entries
before(async () => {
  world = await openWorld()
  folders = customFolders(world.steam)
  entries = makeEntries(folders, world.steam)
  browser = await world.launch()
  view = new CustomView(browser)
})
after(() => world?.close())

/** The entries in the table's order: the enabled ones by name (letter case ignored), then the disabled ones. */
function listed(list) {
  const byName = (a, b) => (a.name.toLowerCase() < b.name.toLowerCase() ? -1 : 1)
  return [...list.filter((e) => e.enabled).sort(byName), ...list.filter((e) => !e.enabled).sort(byName)]
}

/** Scrolls the page body down from the top until the control named `label` is drawn; the control. */
async function reveal(label) {
  for (let top = 0; ; ) {
    await surveyAt(browser, ENTRY_ROWS, top)
    await waitForListsDrawn(browser)
    const { found, next } = await browser.execute((wanted) => {
      const main = document.querySelector('main')
      const scroller = Array.from(main.querySelectorAll('*')).find((e) => e.scrollHeight > e.clientHeight && /(auto|scroll)/.test(getComputedStyle(e).overflowY))
      const more = scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight
      return { found: document.querySelector(`[aria-label="${wanted}"]`) !== null, next: more ? scroller.scrollTop + Math.floor(scroller.clientHeight / 2) : null }
    }, label)
    if (found) return view.control(label)
    if (next === null) throw new Error(`${label} is nowhere in the view`)
    top = next
  }
}

for (const [width, height] of SIZES) {
  test(`at ${width} x ${height} every row and button of the 40 custom entries can be reached`, async () => {
    await browser.setWindowSize(width, height)
    await browser.waitUntil(async () => (await browser.execute(() => innerWidth)) === width, { timeout: PATIENCE })
    await go(browser, 'custom')
    await waitForText(browser, 'Conflicting files', { where: mainText })
    await view.waitForRows('the first entries', (rows) => rows.length > 0)
    await surveyAt(browser, ENTRY_ROWS, 0)
    assert.equal((await view.figures()).entries, String(entries.length))
    await screenshot(browser, `layout-custom-40-${width}x${height}`)
    const seen = await sweep(browser, ENTRY_ROWS)
    assert.deepEqual(unreachable(seen), [], `custom folder at ${width} x ${height}`)
    for (const { name, enabled, pack } of entries) {
      const wanted = [`row ${name}`, `row ${name} ${enabled ? 'Disable' : 'Enable'} ${name}`, `row ${name} Show ${name}`]
      if (!pack) wanted.push(`row ${name} Delete ${name}`)
      for (const key of wanted) assert.equal(seen.get(key), true, `${key} was never reached`)
    }
    for (const name of ['Open folder', 'Back up', 'Restore', 'All', 'Enabled', 'Disabled', 'Conflicts']) assert.equal(seen.get(name), true, name)
    const rows = [...seen.keys()].filter((k) => k.startsWith('row ') && entries.some((e) => k === `row ${e.name}`))
    assert.equal(rows.length, entries.length, `rows seen: ${rows.join(', ')}`)
    await scrollToEnd(browser)
    await screenshot(browser, `layout-custom-40-${width}x${height}-end`)
  })

  test(`at ${width} x ${height} the last row's switch takes a real click`, async () => {
    const { name } = listed(entries).at(-1)
    await scrollToEnd(browser)
    await view.waitForRows(`the last entry, ${name}`, (r) => r.at(-1)?.name === name)
    assert.ok(existsSync(join(folders.disabled, name)), `${name} is not in ${folders.disabled}`)
    await press(await view.control(`Enable ${name}`))
    await browser.waitUntil(() => existsSync(join(folders.enabled, name)) && !existsSync(join(folders.disabled, name)), {
      timeout: PATIENCE,
      timeoutMsg: `${name} never moved: ${namesIn(folders.disabled)} / ${namesIn(folders.enabled)}`,
    })
    // Enabled, it moves up among the enabled entries; and back, so both sizes start alike.
    await press(await reveal(`Disable ${name}`))
    await browser.waitUntil(() => existsSync(join(folders.disabled, name)) && !existsSync(join(folders.enabled, name)), {
      timeout: PATIENCE,
      timeoutMsg: `${name} never moved back`,
    })
    await scrollToEnd(browser)
    await view.waitForRows(`${name} last again`, (r) => r.at(-1)?.name === name && r.at(-1).on === false)
  })
}

test('the interface reported no script errors', async () => {
  assert.deepEqual(await world.clientErrors(), [])
})
