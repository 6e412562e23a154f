// A stand-in for the desktop shell's bridge object, following the same
// protocol: calls go through `invoke`, and `emit`/`frame` re-dispatch what
// the native side delivers as DOM events on the window.
import { vi } from 'vitest'
import { EVENT_DELIVERY, FRAME_DELIVERY, type OrvexIpc } from '@/lib/bridge/ipc'

export type CommandHandler = (args: Record<string, unknown>) => unknown

export interface FakeBridge extends OrvexIpc {
  invoke: ReturnType<typeof vi.fn<(cmd: string, args: Record<string, unknown>) => Promise<unknown>>>
  emit(event: string, payload: unknown): void
  frame(id: number, index: number, payload: unknown): void
  /** Events the page currently listens to. */
  listening(): string[]
}

export function installFakeBridge(handlers: Record<string, CommandHandler> = {}): FakeBridge {
  const listeners = new Map<number, string>()
  let nextEventId = 100
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'plugin:event|listen') {
      const id = nextEventId++
      listeners.set(id, String(args.event))
      return id
    }
    if (cmd === 'plugin:event|unlisten') {
      listeners.delete(Number(args.eventId))
      return null
    }
    const handler = handlers[cmd]
    if (!handler) throw `Command ${cmd} not allowed by ACL`
    return handler(args)
  })
  const bridge: FakeBridge = {
    key: 'test-key',
    invoke,
    emit(event, payload) {
      window.dispatchEvent(new CustomEvent(EVENT_DELIVERY, { detail: { event, payload } }))
    },
    frame(id, index, payload) {
      window.dispatchEvent(new CustomEvent(FRAME_DELIVERY, { detail: { id, index, payload } }))
    },
    listening: () => [...listeners.values()],
  }
  Object.defineProperty(window, '__ORVEX_IPC__', { value: bridge, configurable: true, writable: false })
  return bridge
}

export function removeFakeBridge(): void {
  delete (window as { __ORVEX_IPC__?: unknown }).__ORVEX_IPC__
}

export function appError(code: string, message: string) {
  return { code, message }
}
