// The page's one live connection to the service's event stream. It runs only
// inside the desktop shell; in the browser preview its status stays "paused".
import { useQueryClient } from '@tanstack/react-query'
import { useEffect, useSyncExternalStore } from 'react'
import { hasNativeBridge, listenEvent } from '@/lib/bridge'
import type { QueryKey } from '@/lib/query/keys'
import { LiveConnection, type LiveStatus } from './connection'
import { HintCoalescer, LiveHintTable } from './hints'
import { createLiveTransport } from './transport'
import { OPEN_POLL_FLOOR_MS } from './timing'

export { LiveConnection, type LiveStatus, type LiveTransport, type LiveHandlers } from './connection'
export { HintCoalescer, LiveHintTable, LiveTopics, parseHints, type LiveHint, type LiveTopic } from './hints'
export { SseParser, type SseEvent } from './sse'
export { backoffDelay, parseRetryAfter } from './timing'
export { createLiveTransport } from './transport'

type Apply = (keys: QueryKey[]) => void

export interface LiveParts {
  connection: LiveConnection
  coalescer: HintCoalescer<QueryKey>
  setApply(apply: Apply | null): void
}

/** Builds a connection with its coalescer; `apply` does nothing until a frame sets it. */
export function createLiveParts(transport = createLiveTransport(), options: Partial<ConstructorParameters<typeof LiveConnection>[0]> = {}): LiveParts {
  let apply: Apply | null = null
  const coalescer = new HintCoalescer<QueryKey>({
    apply: (keys) => apply?.(keys),
    table: LiveHintTable,
    targetKey: (key) => JSON.stringify(key),
    now: options.now,
    timers: options.timers,
  })
  const connection = new LiveConnection({
    ...options,
    transport,
    onHints: (hints) => coalescer.hints(hints),
    onResync: () => coalescer.all(),
  })
  return { connection, coalescer, setApply: (next) => (apply = next) }
}

export const pageLive: LiveParts = createLiveParts()

export function useLiveStatus(connection: LiveConnection = pageLive.connection): LiveStatus {
  return useSyncExternalStore(connection.subscribe, connection.getStatus, connection.getStatus)
}

/** The given polling interval, stretched to at least 300 s while the stream is open. */
export function useLivePollInterval(ms: number, connection: LiveConnection = pageLive.connection): number {
  return useLiveStatus(connection) === 'open' ? Math.max(ms, OPEN_POLL_FLOOR_MS) : ms
}

/** Run by the interface frame for as long as it is shown. */
export function useLiveConnection(parts: LiveParts = pageLive): void {
  const client = useQueryClient()
  useEffect(() => {
    if (!hasNativeBridge()) return
    const { connection, coalescer, setApply } = parts
    setApply((keys) => {
      for (const queryKey of keys) {
        try {
          client.invalidateQueries({ queryKey }).catch(() => {})
        } catch {
          // A refresh that cannot start changes nothing; the next hint or poll tries again.
        }
      }
    })

    const followVisibility = () => {
      if (document.visibilityState === 'hidden') connection.stop()
      else connection.start()
    }
    followVisibility()
    document.addEventListener('visibilitychange', followVisibility)

    let active = true
    let unlisten: (() => void) | undefined
    listenEvent('auth://changed', () => connection.restart()).then(
      (off) => {
        if (active) unlisten = off
        else off()
      },
      () => {},
    )

    return () => {
      active = false
      unlisten?.()
      document.removeEventListener('visibilitychange', followVisibility)
      connection.stop()
      coalescer.dispose()
      setApply(null)
    }
  }, [client, parts])
}
