// A throw-away HOME for one test file: XDG folders, the program's settings file, and a
// stand-in browser (also Steam's URL handler) registered the way a desktop registers
// one, which records every URL the program opens instead of opening it; on demand a
// stand-in file manager that does the same for folders.
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync, existsSync, chmodSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const IDENTIFIER = 'tf.orvex.desktop'

export class Home {
  constructor(prefix = 'orvex-e2e-') {
    this.path = mkdtempSync(join(tmpdir(), prefix))
    this.config = join(this.path, '.config')
    this.data = join(this.path, '.local/share')
    this.cache = join(this.path, '.cache')
    this.state = join(this.path, '.local/state')
    for (const dir of [this.config, this.data, this.cache, this.state]) mkdirSync(dir, { recursive: true })
    this.settingsFile = join(this.config, IDENTIFIER, 'settings.json')
    this.logFile = join(this.data, IDENTIFIER, 'logs', 'Orvex Desktop.log')
    this.openedLog = join(this.path, 'opened.log')
    this.#installBrowser()
  }

  /** What the program's process is started with (the driver passes it on). */
  env(extra = {}) {
    return {
      ...process.env,
      HOME: this.path,
      XDG_CONFIG_HOME: this.config,
      XDG_DATA_HOME: this.data,
      XDG_CACHE_HOME: this.cache,
      XDG_STATE_HOME: this.state,
      GDK_BACKEND: 'x11',
      // Native dialogs go to the test's portal (lib/portal.mjs).
      GTK_USE_PORTAL: '1',
      // No shader cache in the throw-away HOME, which the GL drivers would write as the program ends.
      MESA_SHADER_CACHE_DISABLE: 'true',
      // Pages are drawn with Skia on the CPU: under Xvfb its GPU painting threads run on
      // Mesa's software GL, which crashes the web process now and then (in swrast_dri).
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
      ...extra,
    }
  }

  writeSettings(settings) {
    mkdirSync(join(this.config, IDENTIFIER), { recursive: true })
    writeFileSync(this.settingsFile, JSON.stringify(settings, null, 2))
  }

  settings() {
    return JSON.parse(readFileSync(this.settingsFile, 'utf8'))
  }

  log() {
    return existsSync(this.logFile) ? readFileSync(this.logFile, 'utf8') : ''
  }

  /** The URLs the program opened (a folder as its path), in order. */
  opened() {
    if (!existsSync(this.openedLog)) return []
    return readFileSync(this.openedLog, 'utf8').split('\n').filter(Boolean)
  }

  /** Best effort: the program's web processes may still be writing their caches as they end. */
  async remove() {
    for (let attempt = 0; attempt < 10; attempt++) {
      try {
        rmSync(this.path, { recursive: true, force: true })
        return
      } catch {
        await new Promise((r) => setTimeout(r, 500))
      }
    }
  }

  /**
   * Gives the desktop a file manager, registered as the handler of folders, which records
   * what it is asked to open in the same list as the browser. Without it (the start), no
   * program opens a folder, as on a bare X server.
   */
  installFileManager() {
    this.#handlers.push(['orvex-e2e-files.desktop', 'Recording file manager', ['inode/directory']])
    this.#writeHandlers()
  }

  #handlers = [['orvex-e2e-browser.desktop', 'Recording browser', ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/steam']]]

  #installBrowser() {
    const script = join(this.path, 'fake-browser')
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.openedLog}'\n`)
    chmodSync(script, 0o755)
    this.#writeHandlers()
  }

  #writeHandlers() {
    const script = join(this.path, 'fake-browser')
    const applications = join(this.data, 'applications')
    mkdirSync(applications, { recursive: true })
    const defaults = []
    for (const [file, name, types] of this.#handlers) {
      writeFileSync(
        join(applications, file),
        `[Desktop Entry]\nType=Application\nName=${name}\nExec=${script} %u\nNoDisplay=true\nMimeType=${types.join(';')};\n`,
      )
      for (const t of types) defaults.push(`${t}=${file}`)
    }
    writeFileSync(join(this.config, 'mimeapps.list'), `[Default Applications]\n${defaults.join('\n')}\n`)
  }
}
