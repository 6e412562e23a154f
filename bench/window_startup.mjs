// Start-up and memory of the real program against the plainest WebKitGTK window showing
// the same built interface (bench/minimal_window.c), in one run, as ratios:
//   paint   start of the process to the first contentful paint of the page
//   answer  start of the process to the first answered native call: ours, the TF2
//           status line filled by detect_game; the minimal window, one message to its
//           handler posted when the document is parsed
//   memory  resident memory of the process and its web processes, 3 s after the answer
// Run through bench/window_startup.sh (Xvfb and a session bus). Targets: <= 1.1x each.
import { execFileSync, spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { Bus, Driver, FAKE_SERVICE, PROGRAM, REPO, remote, sleep } from '../tests/e2e/lib/app.mjs'
import { FakeService } from '../tests/e2e/lib/fake-service.mjs'
import { Home } from '../tests/e2e/lib/home.mjs'
import { makeSteamLibrary } from '../tests/e2e/lib/steam-library.mjs'
import { routeBasics } from '../tests/e2e/lib/world.mjs'

const RUNS = Number(process.env.BENCH_RUNS || 5)
const SETTLE_MS = 3000
const DIST = resolve(process.env.ORVEX_WEB_DIST || join(REPO, 'web', 'dist'))

function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

/** Resident kilobytes of a process and every process below it. */
function treeRssKb(root) {
  const parents = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]))
    } catch {}
  }
  const tree = [root]
  for (let i = 0; i < tree.length; i++) for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid)
  let kb = 0
  for (const pid of tree) {
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0)
    } catch {}
  }
  return kb
}

function buildMinimalWindow() {
  const out = join(mkdtempSync(join(tmpdir(), 'orvex-bench-')), 'minimal_window')
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/)
  execFileSync('cc', ['-O2', '-o', out, join(REPO, 'bench', 'minimal_window.c'), ...flags])
  return out
}

async function minimalRun(exe, env) {
  const t0 = Date.now()
  const child = spawn(exe, [DIST], { env, stdio: ['ignore', 'pipe', 'ignore'] })
  const line = await new Promise((resolveLine, reject) => {
    const timer = setTimeout(() => reject(new Error('the minimal window never answered')), 60000)
    createInterface({ input: child.stdout }).once('line', (l) => {
      clearTimeout(timer)
      resolveLine(l)
    })
  })
  const { paint, answer } = JSON.parse(line)
  await sleep(SETTLE_MS)
  const kb = treeRssKb(child.pid)
  child.kill('SIGTERM')
  await new Promise((r) => child.once('exit', r))
  return { paint: paint - t0, answer: answer - t0, kb }
}

async function programRun(driver, bus) {
  const t0 = Date.now()
  const browser = await remote({
    hostname: '127.0.0.1',
    port: driver.port,
    connectionRetryCount: 0,
    logLevel: 'error',
    capabilities: {
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': { binary: PROGRAM, args: ['--automation'] },
    },
  })
  // Watches for the status line as early as the session allows; a page that already shows
  // it is read at once (then the figure is an upper bound). The time is taken as the
  // change is seen and the text read without layout (textContent, not innerText): reading
  // innerText would lay the whole page out first and count that work as the answer's.
  await browser.execute(() => {
    const filled = () => document.body && document.body.textContent.includes('TF2 · patch')
    if (filled()) window.__benchAnswer = performance.now()
    else
      new MutationObserver((_, observer) => {
        const seen = performance.now()
        if (!filled()) return
        window.__benchAnswer = seen
        observer.disconnect()
      }).observe(document, { subtree: true, childList: true, characterData: true })
  })
  let read = null
  for (let i = 0; i < 600 && !read; i++) {
    read = await browser.execute(() => {
      const p = performance.getEntriesByName('first-contentful-paint')[0]
      if (!p || window.__benchAnswer === undefined) return null
      return { paint: performance.timeOrigin + p.startTime, answer: performance.timeOrigin + window.__benchAnswer }
    })
    if (!read) await sleep(10)
  }
  if (!read) throw new Error('the program never painted and answered')
  await sleep(SETTLE_MS)
  const kb = treeRssKb(await bus.programPid())
  await browser.deleteSession()
  while (await bus.ownsName()) await sleep(50)
  return { paint: read.paint - t0, answer: read.answer - t0, kb }
}

async function main() {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`no built interface in ${DIST} (set ORVEX_WEB_DIST)`)
  const home = new Home('orvex-bench-')
  const service = await FakeService.start(FAKE_SERVICE)
  makeSteamLibrary(home)
  home.writeSettings({ siteUrl: service.origin })
  await routeBasics(service)
  // Both windows alike: no test portal, no shader cache, and WebKit's own choice of how
  // to paint (the window flows paint on the CPU; a player's machine gets the default).
  const env = home.env({ GTK_USE_PORTAL: '0', NO_AT_BRIDGE: '1' })
  delete env.WEBKIT_SKIA_ENABLE_CPU_RENDERING
  const driver = await Driver.start(env)
  const bus = new Bus()
  const minimal = buildMinimalWindow()
  const ours = []
  const plain = []
  try {
    // Alternated, so load on the machine falls on both alike; the first of each warms caches.
    for (let i = 0; i <= RUNS; i++) {
      const a = await programRun(driver, bus)
      const b = await minimalRun(minimal, env)
      if (i > 0) {
        ours.push(a)
        plain.push(b)
      }
    }
  } finally {
    driver.stop()
    bus.close()
    service.stop()
    await home.remove()
  }
  const row = (label, key, unit, scale = 1) => {
    const o = median(ours.map((r) => r[key])) / scale
    const p = median(plain.map((r) => r[key])) / scale
    console.log(`${label.padEnd(28)} ${o.toFixed(1).padStart(9)} ${unit}   ${p.toFixed(1).padStart(9)} ${unit}   ${(o / p).toFixed(2)}x`)
  }
  console.log(`median of ${RUNS} runs each      orvex-desktop      minimal window   ratio (target <= 1.10x)`)
  row('start to first paint', 'paint', 'ms')
  row('start to first answer', 'answer', 'ms')
  row('resident memory, settled', 'kb', 'MiB', 1024)
}

main().catch((e) => {
  console.error(e)
  process.exit(1)
})
