// Layout tests: the built interface in headless chromium at the window's
// smallest size (900 x 600) and its opening size (1180 x 760), with the
// preview's sample data and with larger data sets.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { launchBrowser } from '../scripts/browser.mjs'
import { serve } from './server.mjs'

const web = path.dirname(path.dirname(fileURLToPath(import.meta.url)))
const out = path.resolve(process.env.E2E_OUT || path.join(web, 'test-results'))
mkdirSync(out, { recursive: true })

const SIZES = [
  [900, 600],
  [1180, 760],
]

let browser
let server

before(async () => {
  server = await serve(path.join(web, 'dist'))
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.close()
})

async function open(hash, { flags = [], size: [width, height] = SIZES[1], theme = 'dark' } = {}) {
  const page = await browser.newPage({ width, height })
  const problems = []
  page.on('pageerror', (e) => problems.push('page error: ' + e.message))
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console: ' + m.text())
  })
  await page.addInitScript((stored) => localStorage.setItem('theme', stored), theme)
  await page.addInitScript({ path: path.join(web, 'e2e/probes.js') })
  await page.goto(`${server.origin}/?mock=${['no-auto-update', ...flags].join(',')}#${hash}`)
  return { page, problems }
}

const shot = (page, name) => page.screenshot({ path: path.join(out, `${name}.png`) })

// What shows once each view's data is in, and how many rows each long list holds.
const VIEWS = {
  content: { ready: (page) => page.getByRole('article', { name: 'Orvex Core' }).waitFor(), rows: { sample: [3], large: [12] } },
  custom: { ready: (page) => page.getByRole('switch', { name: 'Disable autoexec-configs' }).waitFor(), rows: { sample: [6], large: [40] } },
  servers: { ready: (page) => page.locator('tr[data-index="0"]').waitFor(), rows: { sample: [6], large: [30] } },
  settings: { ready: (page) => page.getByRole('button', { name: 'Quit' }).waitFor(), rows: { sample: [], large: [] } },
}

const DATA = {
  sample: { flags: [], theme: 'dark' },
  large: { flags: ['large'], theme: 'light' },
}

describe('every row and button can be scrolled to and pressed', () => {
  for (const [data, { flags, theme }] of Object.entries(DATA)) {
    for (const size of SIZES) {
      describe(`${data} data, ${size.join(' x ')}`, () => {
        // One page for the four views, which it visits through the address's hash as the sidebar would.
        let opened
        before(async () => {
          opened = await open('content', { flags, size, theme })
        })
        after(() => opened?.page.close())

        for (const [view, { ready, rows }] of Object.entries(VIEWS)) {
          it(view, async () => {
            const { page, problems } = opened
            await page.evaluate((hash) => (location.hash = hash), view)
            await ready(page)
            await shot(page, `layout-${view}-${data}-${size[0]}-${theme}`)
            const { misses, lists } = await page.evaluate(() => window.__reachAll())
            assert.deepEqual(misses, [])
            assert.deepEqual(
              lists.map((l) => l.walked),
              rows[data],
            )
            // Only the view's own area scrolls: nothing inside it (screen-reader text included)
            // reaches past it, so scrolling a row into view never moves the whole window.
            const root = await page.evaluate(() => {
              const el = document.scrollingElement
              return { overflow: el.scrollHeight - el.clientHeight, top: el.scrollTop }
            })
            assert.deepEqual(root, { overflow: 0, top: 0 })
            await shot(page, `layout-${view}-${data}-${size[0]}-${theme}-end`)
            assert.deepEqual(problems, [])
          })
        }
      })
    }
  }

  for (const view of ['content', 'servers']) {
    for (const size of SIZES) {
      it(`${view} with the update banner, ${size.join(' x ')}: the page leaves room below its last row`, async () => {
        const { page, problems } = await open(view, { flags: ['update-ready'], size })
        const banner = page.getByRole('region', { name: 'Update ready' })
        await banner.waitFor()
        await VIEWS[view].ready(page)
        const { misses } = await page.evaluate(() => window.__reachAll())
        assert.deepEqual(misses, [])
        await shot(page, `layout-${view}-banner-${size[0]}`)
        // Without the banner the room goes again.
        const room = () => page.evaluate(() => getComputedStyle(document.querySelector('[data-page-body] > div')).paddingBottom)
        const withBanner = parseFloat(await room())
        await banner.getByRole('button', { name: 'Later' }).click()
        await banner.waitFor({ state: 'detached' })
        assert.ok(parseFloat(await room()) < withBanner - 100, 'the room for the banner is given back')
        assert.deepEqual(problems, [])
        await page.close()
      })
    }
  }

  it('10,000 servers: few rows in the page, the last one reachable, keyboard focus kept while scrolling away', async () => {
    const { page, problems } = await open('servers', { flags: ['many-servers'], size: SIZES[0] })
    await page.locator('tbody[data-count="10000"] tr[data-index="0"]').waitFor({ timeout: 60_000 })
    const drawn = () => page.locator('tbody[data-page-list] tr[data-index]').count()
    assert.equal(await page.locator('tbody[data-page-list]').getAttribute('data-count'), '10000')
    assert.ok((await drawn()) < 40, `rows in the page: ${await drawn()}`)

    const { misses, lists } = await page.evaluate(() => window.__reachAll({ rows: 25 }))
    assert.deepEqual(misses, [])
    assert.deepEqual(lists.map((l) => l.walked), [25])

    // The end of the list, as far as the page scrolls.
    await page.evaluate(() => {
      const body = document.querySelector('[data-page-body]')
      body.scrollTop = body.scrollHeight
    })
    const last = page.locator('tr[data-index="9999"]')
    await last.waitFor()
    // Its star: the last servers are offline, and a disabled Connect takes no pointer input.
    const star = last.getByRole('button').first()
    assert.ok(await star.evaluate((el) => {
      const r = el.getBoundingClientRect()
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
      return at !== null && el.contains(at)
    }), 'the last row is on screen and not covered')
    assert.ok((await drawn()) < 40, `rows in the page: ${await drawn()}`)
    await shot(page, 'layout-servers-10000-end')

    // Tab walks from row to row, the page following it; the focused row stays when the page scrolls away.
    await page.locator('tr[data-index="9990"]').getByRole('button').first().focus()
    for (let i = 0; i < 6; i++) await page.keyboard.press('Tab')
    const focused = () => page.evaluate(() => document.activeElement?.closest('tr')?.getAttribute('data-index') ?? null)
    assert.equal(await focused(), '9993')
    await page.evaluate(() => (document.querySelector('[data-page-body]').scrollTop = 0))
    await page.locator('tr[data-index="0"]').waitFor()
    assert.equal(await focused(), '9993')
    await page.keyboard.press('Tab')
    assert.equal(await focused(), '9993')
    assert.ok((await drawn()) < 40, `rows in the page: ${await drawn()}`)
    assert.deepEqual(problems, [])
    await page.close()
  })
})

describe('conflict lines keep their path', () => {
  // The large data set's conflicts: short and long paths, with two short or four long entry names.
  for (const size of SIZES) {
    it(`every line at ${size.join(' x ')}: the path keeps a share, both sides end with an ellipsis inside the card`, async () => {
      const { page, problems } = await open('custom', { flags: ['large'], size })
      const section = page.getByTestId('conflicts')
      await section.waitFor()
      await section.scrollIntoViewIfNeeded()
      const lines = await section.locator('li').evaluateAll((items) =>
        items.map((li) => {
          const box = li.getBoundingClientRect()
          const style = getComputedStyle(li)
          const inner = box.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)
          const part = (name) => {
            const el = li.querySelector(`[data-part="${name}"]`)
            const r = el.getBoundingClientRect()
            const s = getComputedStyle(el)
            return {
              text: el.textContent,
              width: r.width,
              left: r.left,
              right: r.right,
              cut: el.scrollWidth > el.clientWidth,
              ellipsis: s.textOverflow === 'ellipsis' && s.whiteSpace === 'nowrap' && s.overflow === 'hidden',
            }
          }
          return { inner, left: box.left, right: box.right, path: part('path'), entries: part('entries') }
        }),
      )
      assert.equal(lines.length, 6)
      for (const line of lines) {
        const { path: p, entries: e } = line
        const label = `${p.text} | ${e.text}`
        assert.ok(p.ellipsis && e.ellipsis, `both sides end with an ellipsis: ${label}`)
        assert.ok(p.left >= line.left && e.right <= line.right + 0.5, `inside the card: ${label}`)
        assert.ok(p.right <= e.left, `the sides do not overlap: ${label}`)
        assert.ok(!p.cut || p.width >= line.inner * 0.45, `a cut path keeps about half the line (${Math.round(p.width)} of ${Math.round(line.inner)}): ${label}`)
      }
      // Four names of 22 characters never fit beside a path at these widths: they are the side that gives way.
      const fourNames = lines.filter((l) => l.entries.text.split(' · ').length === 4)
      assert.equal(fourNames.length, 2)
      assert.ok(fourNames.every((l) => l.entries.cut))
      assert.ok(!fourNames[0].path.cut, 'a short path beside four long names stays whole')
      await shot(page, `conflicts-${size[0]}`)
      assert.deepEqual(problems, [])
      await page.close()
    })
  }
})

describe('small labels read at 4.5:1 or better', () => {
  // Label, the view that shows it (with the large data set), and where to find it.
  const LABELS = [
    ['HUD', 'custom', '[data-team="blu"]'],
    ['Hitsound', 'custom', '[data-team="ylw"]'],
    ['Map', 'custom', '[data-team="grn"]'],
    ['Skin / model', 'custom', '[data-team="red"]'],
    ['Sounds', 'custom', '.ln-team-badge'],
    ['Orvex pack', 'custom', '.ln-team-badge'],
    ['conflict count', 'custom', 'tr [tabindex="0"].rounded-full'],
    ['Up to date', 'content', 'article span'],
    ['Update available', 'content', 'article span'],
    ['Not installed', 'content', 'article span'],
    ['No longer offered', 'content', 'article span'],
    ['Featured', 'servers', 'tr span'],
  ]
  for (const theme of ['light', 'dark']) {
    it(`in the ${theme} theme`, async () => {
      const { page, problems } = await open('custom', { flags: ['large'], theme })
      const ratios = {}
      for (const view of ['custom', 'content', 'servers']) {
        await page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: { custom: 'Custom folder', content: 'Content', servers: 'Servers' }[view] }).click()
        await VIEWS[view].ready(page)
        for (const [label, , selector] of LABELS.filter((l) => l[1] === view)) {
          // Long lists draw only what is near the visible part: scroll until the label is drawn.
          ratios[label] = await page.evaluate(
            async ({ label, selector }) => {
              const body = document.querySelector('[data-page-body]')
              body.scrollTop = 0
              const find = () =>
                [...document.querySelectorAll(selector)].find((el) => (label === 'conflict count' ? /^\d+$/.test(el.textContent) : el.textContent === label))
              for (let tries = 0; !find() && tries < 50; tries++) {
                body.scrollTop += body.clientHeight / 2
                await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))
              }
              const el = find()
              return el ? Math.round(window.__contrastOf(el) * 100) / 100 : null
            },
            { label, selector },
          )
        }
      }
      const low = Object.entries(ratios).filter(([, ratio]) => ratio === null || ratio < 4.5)
      assert.deepEqual(low, [], JSON.stringify(ratios))
      assert.deepEqual(problems, [])
      await page.close()
    })
  }
})
