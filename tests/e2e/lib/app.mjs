// The real program in its real window, started and driven by WebKitWebDriver: one
// driver per test file (it carries the file's HOME to the program), one session per
// launch of the program. Ending a session closes the view, which ends the program.
import { spawn } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { createServer } from 'node:net'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import dbus from 'dbus-next'
import { remote } from 'webdriverio'

const here = dirname(fileURLToPath(import.meta.url))
export const REPO = resolve(here, '../../..')
/** The build whose program is tested: build/ (the README's build) unless ORVEX_BUILD_DIR names another. */
export const BUILD = resolve(process.env.ORVEX_BUILD_DIR || join(REPO, 'build'))
export const PROGRAM = join(BUILD, 'orvex-desktop')
export const FAKE_SERVICE = join(BUILD, 'tests', 'orvex-fake-service')
export const ARTIFACTS = join(BUILD, 'artifacts', 'e2e')
const IDENTIFIER = 'tf.orvex.desktop'

// Waits are guards against a hung program, not measurements.
export const PATIENCE = 30000

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms))
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolvePort(port))
    })
  })
}

async function waitFor(what, check, timeoutMs = PATIENCE) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await sleep(100)
  }
}

/** The session bus as the program sees it: who holds the application's name. */
export class Bus {
  #bus = dbus.sessionBus()
  #dbus

  async #daemon() {
    this.#dbus ??= (await this.#bus.getProxyObject('org.freedesktop.DBus', '/org/freedesktop/DBus')).getInterface(
      'org.freedesktop.DBus',
    )
    return this.#dbus
  }

  async ownsName() {
    return (await this.#daemon()).NameHasOwner(IDENTIFIER)
  }

  /** The process id of the running program (the owner of its application name), or null. */
  async programPid() {
    const daemon = await this.#daemon()
    if (!(await daemon.NameHasOwner(IDENTIFIER))) return null
    return daemon.GetConnectionUnixProcessID(IDENTIFIER)
  }

  /**
   * The tray icon's menu as a tray host reads it (the indicator's exported dbusmenu):
   * [{label, enabled, children}].
   */
  async trayMenu() {
    const owner = await (await this.#daemon()).GetNameOwner(IDENTIFIER)
    const root = '/org/ayatana/NotificationItem'
    const holder = await this.#bus.getProxyObject(owner, root)
    const path = `${root}/${holder.nodes[0].split('/').pop()}/Menu`
    const menu = (await this.#bus.getProxyObject(owner, path)).getInterface('com.canonical.dbusmenu')
    const [, layout] = await menu.GetLayout(0, -1, [])
    const tree = ([, props, children]) => ({
      label: props.label?.value ?? '',
      enabled: props.enabled?.value ?? true,
      children: children.map((child) => tree(child.value)),
    })
    return tree(layout).children
  }

  close() {
    this.#bus.disconnect()
  }
}

export class Driver {
  #child
  port = 0
  output = ''

  static async start(env) {
    const driver = new Driver()
    driver.port = await freePort()
    driver.#child = spawn('WebKitWebDriver', [`--port=${driver.port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    const keep = (chunk) => {
      driver.output = (driver.output + chunk).slice(-20000)
    }
    driver.#child.stdout.on('data', keep)
    driver.#child.stderr.on('data', keep)
    await waitFor('WebKitWebDriver', async () => {
      try {
        return (await fetch(`http://127.0.0.1:${driver.port}/status`)).ok
      } catch {
        return false
      }
    })
    return driver
  }

  stop() {
    this.#child?.kill('SIGTERM')
    // A program left running (its session lost) writes to the same pipes; they must not
    // keep this process waiting for their end.
    this.#child?.stdout.destroy()
    this.#child?.stderr.destroy()
  }
}

/**
 * Starts the program in a new session and waits for the interface. `args` come after
 * --automation (the download client's test options, links).
 */
export async function launch(driver, { args = [], bus } = {}) {
  if (bus) await waitFor('the previous program to end', async () => !(await bus.ownsName()))
  // The driver does not notice a program that dies at start: a deadline of our own.
  let timer
  const session = remote({
    hostname: '127.0.0.1',
    port: driver.port,
    connectionRetryCount: 0,
    logLevel: 'warn',
    capabilities: {
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': { binary: PROGRAM, args: ['--automation', ...args] },
    },
  })
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('no session within the deadline; driver said:\n' + driver.output)), PATIENCE)
  })
  const browser = await Promise.race([session, deadline]).finally(() => clearTimeout(timer))
  await browser.$('nav').waitForExist({ timeout: PATIENCE })
  return browser
}

/** Ends the session, which closes the window and so the program; waits until it is gone. */
export async function quit(browser, bus) {
  await browser.deleteSession()
  if (bus) await waitFor('the program to end', async () => !(await bus.ownsName()))
}

/**
 * Ends a program that is still running after its session was lost (a failed test, a
 * crashed page): the driver leaves it behind, and it would outlive the test file.
 */
export async function endLeftoverProgram(bus) {
  const pid = await bus.programPid().catch(() => null)
  if (!pid) return
  try {
    process.kill(pid, 'SIGKILL')
  } catch {
    return // it ended meanwhile
  }
  await waitFor('the left-over program to end', async () => !(await bus.ownsName()), 10000).catch(() => {})
}

export async function screenshot(browser, name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  const file = join(ARTIFACTS, `${name}.png`)
  // What the page changed last is painted before the picture is taken.
  await browser.execute(() => new Promise((r) => {
    requestAnimationFrame(() => requestAnimationFrame(r))
    setTimeout(r, 2000)
  }))
  await browser.saveScreenshot(file)
  return file
}

export { waitFor, remote }
