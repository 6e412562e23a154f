// The loopback fake service (tests/fixtures/fake_service, built as orvex-fake-service),
// started for one test file and scripted over its /__fake/ control routes.
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'

export class FakeService {
  #child
  origin = ''

  static async start(executable) {
    const service = new FakeService()
    // Its standard input is its lifeline: it ends when this process does.
    service.#child = spawn(executable, [], { stdio: ['pipe', 'pipe', 'inherit'] })
    const first = await new Promise((resolve, reject) => {
      service.#child.once('error', reject)
      service.#child.once('exit', (code) => reject(new Error(`the fake service ended at start (${code})`)))
      createInterface({ input: service.#child.stdout }).once('line', resolve)
    })
    service.origin = JSON.parse(first).origin
    return service
  }

  async #control(method, path, body) {
    const response = await fetch(this.origin + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const text = await response.text()
    if (!response.ok) throw new Error(`fake service ${path}: ${response.status} ${text}`)
    return JSON.parse(text)
  }

  /** Every request to `method path` gets `reply` (see orvex-fake-service for its fields). */
  route(method, path, reply) {
    return this.#control('POST', '/__fake/route', { method, path, reply })
  }

  /** The n-th request gets the n-th reply; the last one repeats. */
  routeSequence(method, path, replies) {
    return this.#control('POST', '/__fake/route', { method, path, replies })
  }

  /** JSON replies of status 200 for a table of GET paths. */
  async routeJson(table) {
    for (const [path, value] of Object.entries(table)) await this.route('GET', path, { json: value })
  }

  /** The requests seen so far (control requests left out), optionally only those to `path`. */
  async requests(path) {
    const all = await this.#control('GET', '/__fake/requests')
    return path ? all.filter((r) => r.path === path) : all
  }

  /** Waits until `count` requests to `path` were seen; returns them. */
  async waitForRequests(path, count, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      const seen = await this.requests(path)
      if (seen.length >= count) return seen
      if (Date.now() > deadline) throw new Error(`${seen.length} of ${count} requests to ${path} seen`)
      await new Promise((r) => setTimeout(r, 100))
    }
  }

  /** Sends text on every open body of a feed; returns how many it reached. */
  async push(feed, text) {
    return (await this.#control('POST', '/__fake/push', { feed, text })).open
  }

  /** Ends the feed's open bodies, as the service closing a stream. */
  end(feed) {
    return this.#control('POST', '/__fake/end', { feed })
  }

  async openBodies(feed) {
    return (await this.#control('GET', '/__fake/feed?name=' + encodeURIComponent(feed))).open
  }

  stop() {
    this.#child?.stdin.end()
  }

  /** Resolves once the process has ended (after `stop`, when its last open body closed). */
  ended() {
    const child = this.#child
    if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve()
    return new Promise((resolve) => child.once('exit', resolve))
  }
}
