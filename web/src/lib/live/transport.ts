// One attempt is one `live_stream` call: the native side forwards the
// stream's text over a channel and answers when the stream has ended.
import { Channel } from '@/lib/bridge'
import { ipcInvoke, nativeIpc } from '@/lib/bridge/ipc'
import type { LiveStreamEnd } from '@/lib/types'
import type { LiveHandlers, LiveTransport } from './connection'

export type LiveFrame = { kind: 'open' } | { kind: 'text'; text: string }

type Invoke = (cmd: 'live_stream' | 'live_close', args: Record<string, unknown>) => Promise<unknown>

/** Straight to the desktop shell: the browser preview has no stream and must never stand in for one. */
const bridgeInvoke: Invoke = (cmd, args) => {
  const ipc = nativeIpc()
  return ipc ? ipcInvoke(ipc, cmd, args) : Promise.reject(new Error('the desktop bridge is not available'))
}

function asEnd(value: unknown): LiveStreamEnd {
  const { status, retryAfter } = (value ?? {}) as Partial<LiveStreamEnd>
  return {
    status: typeof status === 'number' && Number.isInteger(status) ? status : 0,
    retryAfter: typeof retryAfter === 'string' ? retryAfter : null,
  }
}

/** Stream ids are page-wide, so the late close of an older attempt never names a newer one. */
let nextStreamId = 1

export function createLiveTransport(invoke: Invoke = bridgeInvoke): LiveTransport {
  return {
    open(lastEventId: string | null, handlers: LiveHandlers): () => void {
      const id = nextStreamId++
      let closed = false
      const channel = new Channel<LiveFrame>((frame) => {
        if (closed) return
        if (frame?.kind === 'open') handlers.onOpen()
        else handlers.onText(typeof frame?.text === 'string' ? frame.text : '')
      })
      invoke('live_stream', { id, lastEventId, onFrame: channel })
        .then(asEnd, () => ({ status: 0, retryAfter: null }))
        .then((end) => {
          channel.close()
          if (!closed) handlers.onEnd(end)
        })
      return () => {
        if (closed) return
        closed = true
        channel.close()
        invoke('live_close', { id }).catch(() => {})
      }
    },
  }
}
