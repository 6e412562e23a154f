// What the page asked of the program and what it was answered: every command crossing the
// bridge, with its arguments and its reply, in the order the page saw them. The bridge
// carries calls and replies as DOM events ("orvex:bridge-call" and "orvex:bridge-reply",
// details as JSON text), so a listener in the page sees them as they go by.
//
// It settles questions that a wait would only guess at: a press either sent its command
// in the task that handled it or never does, so once a later call is seen (or every call
// since a mark is answered), what was not sent by then was not sent at all.
import { PATIENCE } from './app.mjs'

// In the page: starts the log (once per page). `seq` orders calls and replies together.
function installCommandLog() {
  if (window.__e2eCommands) return
  const log = { calls: [], seq: 0 }
  window.__e2eCommands = log
  const open = new Map()
  const read = (text) => {
    try {
      return typeof text === 'string' ? JSON.parse(text) : null
    } catch {
      return null
    }
  }
  window.addEventListener('orvex:bridge-call', (e) => {
    const call = read(e.detail)
    if (!call || typeof call.id !== 'number') return
    // The call's key is the page's credential: it is not kept.
    const entry = { cmd: call.cmd, args: call.args, sent: ++log.seq, answered: null, reply: null }
    open.set(call.id, entry)
    log.calls.push(entry)
  })
  window.addEventListener('orvex:bridge-reply', (e) => {
    const reply = read(e.detail)
    const entry = reply && open.get(reply.id)
    if (!entry) return
    open.delete(reply.id)
    entry.answered = ++log.seq
    entry.reply = reply.reply
  })
}

/**
 * The page's command log: `start()` after each launch, then `mark()` before an action and
 * `since(mark)` or one of the waits after it. A call reads {cmd, args, sent, answered,
 * reply}: `sent` and `answered` are positions in one sequence of calls and replies
 * (answered is null until the reply came), `reply` is {ok, value} or {ok: false, error}.
 */
export class CommandLog {
  constructor(browser) {
    this.browser = browser
  }

  start() {
    return this.browser.execute(installCommandLog)
  }

  mark() {
    return this.browser.execute(() => window.__e2eCommands.calls.length)
  }

  since(mark) {
    return this.browser.execute((m) => window.__e2eCommands.calls.slice(m), mark)
  }

  /** Waits until `check(calls since mark)` holds and returns those calls; `what` names the wait. */
  async waitFor(mark, what, check) {
    let calls = []
    await this.browser
      .waitUntil(async () => check((calls = await this.since(mark))), { timeout: PATIENCE * 2, interval: 100 })
      .catch(() => {
        throw new Error(`the page never showed ${what}; commands since: ${JSON.stringify(calls.map(brief))}`)
      })
    return calls
  }

  /** The first call of `cmd` since mark once it is answered (`match(args)` picks among several). */
  async answered(mark, cmd, match = () => true) {
    const calls = await this.waitFor(mark, `an answered ${cmd}`, (cs) => cs.some((c) => c.cmd === cmd && match(c.args) && c.answered !== null))
    return calls.find((c) => c.cmd === cmd && match(c.args) && c.answered !== null)
  }

  /**
   * Sends a harmless read of its own and waits for its reply and for the replies of every
   * call sent before it since mark; returns the calls before it. Whatever an earlier
   * action was going to send is in the list by then.
   */
  async settle(mark) {
    // The bridge records the call as it is made, so the read's place in the log is known.
    const own =
      (await this.browser.execute(() => {
        const at = window.__e2eCommands.calls.length
        window.__ORVEX_IPC__.invoke('app_info', {}).catch(() => {})
        return at
      })) - mark
    // The live stream's call stays open for as long as the stream does.
    const calls = await this.waitFor(mark, 'its own read answered, and every call before it', (cs) =>
      cs.slice(0, own + 1).every((c) => c.answered !== null || c.cmd === 'live_stream'),
    )
    return calls.slice(0, own)
  }
}

function brief(call) {
  return { cmd: call.cmd, args: call.args, answered: call.answered !== null, ok: call.reply?.ok }
}
