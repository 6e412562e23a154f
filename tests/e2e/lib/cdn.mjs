// The HTTPS test CDN (tests/fixtures/https_cdn, built as orvex-test-cdn) as the file
// host of the content packs' manifests: https URLs on domain names (cdn.orvex.test and
// its siblings) that the program reaches on loopback through the download client's test
// options, which it takes together with --automation (`args`). The files and the
// scripted replies of each (a slow body, errors, cuts) are fixed when it starts.
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { BUILD } from './app.mjs'

export const TEST_CDN = join(BUILD, 'tests', 'orvex-test-cdn')
export const CDN_HOST = 'cdn.orvex.test'

/** The address a manifest names for `path` ("/packs/..."), as the service would publish it. */
export function cdnUrl(path, host = CDN_HOST) {
  return `https://${host}${path}`
}

/**
 * A body sent in pieces of `chunkBytes` with `pauseMs` before each: a transfer slow
 * enough to watch its progress, or to cancel it midway.
 */
export function slowReply(chunkBytes, pauseMs) {
  return { chunkBytes, pauseMs }
}

export class TestCdn {
  #child
  #folder
  ready = null

  /**
   * `files`: {"/path": {source: "/file/on/disk"} | {text}, optionally with "first"
   * (replies of the first requests, in order) and "then" (every later one)}.
   */
  static async start(files) {
    if (!existsSync(TEST_CDN)) throw new Error(`${TEST_CDN} is missing; build first`)
    const cdn = new TestCdn()
    cdn.#folder = mkdtempSync(join(tmpdir(), 'orvex-e2e-cdn-'))
    const description = join(cdn.#folder, 'files.json')
    writeFileSync(description, JSON.stringify({ files }))
    cdn.#child = spawn(TEST_CDN, ['--json', description], { stdio: ['ignore', 'pipe', 'inherit'] })
    const first = await new Promise((resolve, reject) => {
      cdn.#child.once('error', reject)
      cdn.#child.once('exit', (code) => reject(new Error(`orvex-test-cdn ended at start (${code})`)))
      createInterface({ input: cdn.#child.stdout }).once('line', resolve)
    })
    cdn.ready = JSON.parse(first)
    // It has no lifeline of its own: a test file that ends without its after hook takes it along.
    process.once('exit', () => cdn.#child.kill('SIGTERM'))
    return cdn
  }

  /** The program's arguments that make it trust the CDN and reach its names on loopback. */
  get args() {
    return ['--cacert', this.ready.caFile, ...this.ready.connectTo.flatMap((entry) => ['--connect-to', entry])]
  }

  stop() {
    if (this.#child && this.#child.exitCode === null) this.#child.kill('SIGTERM')
    if (this.#folder) rmSync(this.#folder, { recursive: true, force: true })
  }
}
