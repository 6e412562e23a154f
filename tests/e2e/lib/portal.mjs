// The desktop's file chooser, as the test's own: a stand-in for the desktop portal on
// the session bus. The program under test runs with GTK_USE_PORTAL=1, so its native
// open and save dialogs ask this portal instead of drawing a chooser, and the test
// answers each one (a chosen path, or cancel) and reads what the program asked for.
// Nothing of the program changes for it: GTK asks a real desktop's portal the same way.
//
// Its replies keep the shape of the real portal's (xdg-desktop-portal), not only what
// the program reads: GTK 3 reads "uris" from every Response, a cancelled one included,
// and crashes on a reply without it (the real portal always sends the key, empty when
// cancelled). A crash of the program shows in the driver as "session deleted because of
// page crash or hang".
import { pathToFileURL } from 'node:url'
import dbus from 'dbus-next'

const { Message, Variant } = dbus
const NAME = 'org.freedesktop.portal.Desktop'
const PATH = '/org/freedesktop/portal/desktop'
const FILE_CHOOSER = 'org.freedesktop.portal.FileChooser'
const PROPERTIES = 'org.freedesktop.DBus.Properties'
const PROXY_RESOLVER = 'org.freedesktop.portal.ProxyResolver'
const NETWORK_MONITOR = 'org.freedesktop.portal.NetworkMonitor'
// GTK only shows a folder chooser through a portal of this version or later.
const VERSION = 3

// The machine is online, as far as GIO's network monitor asks (with portals on it asks
// the portal; an unanswered monitor reports the network unavailable).
const ONLINE = { available: new Variant('b', true), metered: new Variant('b', false), connectivity: new Variant('u', 4) }

function plain(options) {
  const out = {}
  for (const [key, value] of Object.entries(options ?? {})) {
    const v = value instanceof Variant ? value.value : value
    out[key] = Buffer.isBuffer(v) ? v.toString('utf8').replace(/\0+$/, '') : v
  }
  return out
}

export class FakePortal {
  #bus
  #answers = []
  #answered = 0
  #held = []
  /** Every dialog the program asked for: {method, title, options}. */
  asked = []

  static async start() {
    const portal = new FakePortal()
    portal.#bus = dbus.sessionBus()
    portal.#bus.addMethodHandler((msg) => portal.#handle(msg))
    const reply = await portal.#bus.requestName(NAME, dbus.NameFlag.DO_NOT_QUEUE)
    if (reply !== dbus.RequestNameReply.PRIMARY_OWNER) throw new Error(`cannot own ${NAME} (reply ${reply})`)
    return portal
  }

  /**
   * The next dialog chooses `path` (a file or folder), or is cancelled with null. A
   * `held` answer waits until `release()`, as a player who leaves the dialog open: the
   * test can look at the window meanwhile.
   */
  answerNext(path, { held = false } = {}) {
    this.#answers.push({ path, held })
  }

  /** Answers the dialogs whose answers were held, in the order they were asked. */
  release() {
    for (const send of this.#held.splice(0)) send()
  }

  /** Resolves with the n-th dialog (counting from 1) once the program asked for it. */
  opened(n, timeoutMs = 15000) {
    return this.#until(() => this.asked.length >= n, n, timeoutMs)
  }

  /** Resolves with the n-th dialog (counting from 1) once the program asked for it and it was answered. */
  dialog(n, timeoutMs = 15000) {
    return this.#until(() => this.#answered >= n, n, timeoutMs)
  }

  async #until(done, n, timeoutMs) {
    const deadline = Date.now() + timeoutMs
    while (!done()) {
      if (Date.now() > deadline) throw new Error(`dialog ${n} was never asked for and answered (${this.asked.length} asked, ${this.#answered} answered)`)
      await new Promise((r) => setTimeout(r, 50))
    }
    return this.asked[n - 1]
  }

  stop() {
    this.#bus?.disconnect()
  }

  // GIO asks GetStatus first and falls back to the single questions of older portals.
  #networkStatus(msg) {
    const reply = (signature, value) => this.#bus.send(Message.newMethodReturn(msg, signature, [value]))
    switch (msg.member) {
      case 'GetStatus':
        reply('a{sv}', ONLINE)
        return true
      case 'GetAvailable':
        reply('b', true)
        return true
      case 'GetMetered':
        reply('b', false)
        return true
      case 'GetConnectivity':
        reply('u', 4)
        return true
      case 'CanReach':
        reply('b', true)
        return true
      default:
        return false
    }
  }

  #handle(msg) {
    if (msg.path !== PATH) return false
    if (msg.interface === PROXY_RESOLVER && msg.member === 'Lookup') {
      // With portals on, GIO asks the portal how to reach every address: directly.
      this.#bus.send(Message.newMethodReturn(msg, 'as', [['direct://']]))
      return true
    }
    if (msg.interface === NETWORK_MONITOR) return this.#networkStatus(msg)
    if (msg.interface === PROPERTIES && msg.member === 'GetAll' && msg.body[0] === NETWORK_MONITOR) {
      this.#bus.send(Message.newMethodReturn(msg, 'a{sv}', [{ ...ONLINE, version: new Variant('u', VERSION) }]))
      return true
    }
    if (msg.interface === PROPERTIES && (msg.member === 'Get' || msg.member === 'GetAll')) {
      if (msg.body[0] !== FILE_CHOOSER && msg.body[0] !== PROXY_RESOLVER) {
        this.#bus.send(Message.newError(msg, 'org.freedesktop.DBus.Error.UnknownInterface', `no ${msg.body[0]} here`))
      } else if (msg.member === 'Get') {
        this.#bus.send(Message.newMethodReturn(msg, 'v', [new Variant('u', VERSION)]))
      } else {
        this.#bus.send(Message.newMethodReturn(msg, 'a{sv}', [{ version: new Variant('u', VERSION) }]))
      }
      return true
    }
    if (msg.interface !== FILE_CHOOSER || (msg.member !== 'OpenFile' && msg.member !== 'SaveFile')) return false
    const [, title, rawOptions] = msg.body
    const options = plain(rawOptions)
    // The request object GTK listens on: its unique name without ':' and with '_' for '.'.
    const sender = msg.sender.replace(/^:/, '').replaceAll('.', '_')
    const handle = `${PATH}/request/${sender}/${options.handle_token ?? 'orvex' + Date.now()}`
    this.#bus.send(Message.newMethodReturn(msg, 'o', [handle]))
    const asked = { method: msg.member, title, options }
    this.asked.push(asked)
    const { path: answer, held } = this.#answers.shift() ?? { path: null, held: false }
    const respond = () => {
      // 0 = chosen, 1 = cancelled; "uris" is there either way (see the top of this file).
      const uris = answer === null ? [] : [pathToFileURL(answer).href]
      const response = Message.newSignal(handle, 'org.freedesktop.portal.Request', 'Response', 'ua{sv}', [
        answer === null ? 1 : 0,
        { uris: new Variant('as', uris) },
      ])
      response.destination = msg.sender
      this.#bus.send(response)
      this.#answered += 1
    }
    // GTK subscribed to the request's handle before it asked, so the answer may follow
    // the reply at once; a short pause stands for the player's choosing.
    if (held) this.#held.push(respond)
    else setTimeout(respond, 50)
    return true
  }
}
