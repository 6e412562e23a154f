// One test file's world: a throw-away HOME with a generated Steam library, the fake
// service with the basic routes, the test's file-chooser portal, and the driver that
// starts the program with that HOME.
import { mkdirSync, writeFileSync } from 'node:fs'
import { basename, join } from 'node:path'
import { ARTIFACTS, Bus, Driver, FAKE_SERVICE, endLeftoverProgram, launch, quit, waitFor } from './app.mjs'
import { FakeService } from './fake-service.mjs'
import { Home } from './home.mjs'
import { FakePortal } from './portal.mjs'
import { makeSteamLibrary } from './steam-library.mjs'
import { routeBasics } from './world.mjs'

export async function openWorld({ servers, settings = {}, steam = true } = {}) {
  const home = new Home()
  const service = await FakeService.start(FAKE_SERVICE)
  const library = steam ? makeSteamLibrary(home) : null
  home.writeSettings({ siteUrl: service.origin, ...settings })
  const routed = await routeBasics(service, servers ? { servers } : {})
  const portal = await FakePortal.start()
  const bus = new Bus()
  const driver = await Driver.start(home.env())
  let browser = null
  return {
    home,
    service,
    steam: library,
    portal,
    bus,
    driver,
    servers: routed.servers,
    /** Starts the program in a new session (the previous one must have ended). */
    async launch(options = {}) {
      browser = await launch(driver, { bus, ...options })
      return browser
    },
    /** Ends the session and with it the program. */
    async quit() {
      const b = browser
      browser = null
      if (b) await quit(b, bus)
    },
    /** The program ended by itself (Quit): waits until it is gone; there is no session left to end. */
    async ended() {
      browser = null
      await waitFor('the program to end', async () => !(await bus.ownsName()))
    },
    /** Reports the interface sent about its own script errors (none is expected). */
    async clientErrors() {
      return (await service.requests('/api/core/client-errors')).map((r) => r.body)
    },
    async close() {
      // A dialog a failed test left open is answered, so that the window can close.
      portal.release()
      try {
        if (browser) await quit(browser, bus)
      } catch {
        // The session is gone already; what is left of the program ends below.
      }
      await endLeftoverProgram(bus)
      driver.stop()
      // What the program and the driver said, kept beside the screenshots.
      const name = basename(process.argv[1] ?? 'e2e').replace(/\.test\.mjs$/, '')
      mkdirSync(ARTIFACTS, { recursive: true })
      writeFileSync(join(ARTIFACTS, `${name}.driver.log`), driver.output)
      writeFileSync(join(ARTIFACTS, `${name}.program.log`), home.log())
      portal.stop()
      bus.close()
      service.stop()
      if (!process.env.ORVEX_E2E_KEEP_HOME) await home.remove()
    },
  }
}
