// The page half of the desktop shell's bridge.
//
// The shell injects `window.__ORVEX_IPC__` (frozen) before any page script
// runs. Calls go out through its `invoke`; the shell delivers events and
// channel frames by calling its `emit(event, payload)` and
// `frame(id, index, payload)` hooks, which re-dispatch them on `window` as the
// DOM events below, where this module and the event module pick them up.

export const EVENT_DELIVERY = 'orvex:event'
export const FRAME_DELIVERY = 'orvex:frame'

export interface EventDelivery {
  event: string
  payload: unknown
}

export interface FrameDelivery {
  id: number
  index: number
  payload: unknown
}

export interface OrvexIpc {
  readonly key: string
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  emit?(event: string, payload: unknown): void
  frame?(id: number, index: number, payload: unknown): void
}

declare global {
  interface Window {
    __ORVEX_IPC__?: OrvexIpc
  }
}

export function nativeIpc(): OrvexIpc | undefined {
  return typeof window === 'undefined' ? undefined : (window.__ORVEX_IPC__ ?? undefined)
}

/** Surfaces an error as an uncaught error of the page without interrupting the caller. */
export function surfaceError(error: unknown): void {
  if (typeof window !== 'undefined' && typeof window.reportError === 'function') {
    window.reportError(error)
  } else {
    setTimeout(() => {
      throw error
    })
  }
}

const channels = new Map<number, Channel<any>>()
let nextChannelId = 1
let frameReceiverInstalled = false

function installFrameReceiver(): void {
  if (frameReceiverInstalled || typeof window === 'undefined') return
  frameReceiverInstalled = true
  window.addEventListener(FRAME_DELIVERY, (event) => {
    const detail = (event as CustomEvent<FrameDelivery>).detail
    if (!detail) return
    channels.get(detail.id)?.deliver(detail.index, detail.payload)
  })
}

/**
 * A stream of messages from the native side, passed to a command as an
 * argument. Frames are handed to the handler strictly in the order the
 * native side sent them, whatever order they arrive in.
 */
export class Channel<T> {
  readonly id: number
  onmessage: (message: T) => void
  private next = 0
  private held = new Map<number, T>()

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++
    this.onmessage = onmessage
    channels.set(this.id, this)
    installFrameReceiver()
  }

  deliver(index: number, message: T): void {
    if (!Number.isInteger(index) || index < this.next || this.held.has(index)) return
    this.held.set(index, message)
    while (this.held.has(this.next)) {
      const current = this.held.get(this.next) as T
      this.held.delete(this.next)
      this.next += 1
      try {
        this.onmessage(current)
      } catch (error) {
        surfaceError(error)
      }
    }
  }

  /** Stops delivery; frames that arrive later are dropped. */
  close(): void {
    channels.delete(this.id)
    this.held.clear()
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id }
  }
}

/** Channels travel as {"__channel__": id}; everything else as plain JSON values. */
export function serializeArgs(value: unknown): unknown {
  if (value instanceof Channel) return value.toJSON()
  if (Array.isArray(value)) return value.map(serializeArgs)
  if (value !== null && typeof value === 'object') {
    const out: Record<string, unknown> = {}
    for (const [k, v] of Object.entries(value)) {
      if (v !== undefined) out[k] = serializeArgs(v)
    }
    return out
  }
  return value
}

export function ipcInvoke(ipc: OrvexIpc, cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return Promise.resolve(ipc.invoke(cmd, serializeArgs(args) as Record<string, unknown>))
  } catch (error) {
    return Promise.reject(error)
  }
}
