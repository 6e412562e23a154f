import { useEffect } from 'react'
import { listenEvent } from '@/lib/bridge'
import type { NativeEventName, NativeEvents } from '@/lib/types'

/**
 * Subscribes while the calling component is mounted. A subscription that is
 * confirmed only after the component has gone is removed at once.
 */
export function useNativeEvent<E extends NativeEventName>(event: E, handler: (payload: NativeEvents[E]) => void): void {
  useEffect(() => {
    let active = true
    let unlisten: (() => void) | undefined
    listenEvent(event, handler).then(
      (off) => {
        if (active) unlisten = off
        else off()
      },
      () => {
        // A failed subscription leaves the component without these events; nothing is retried.
      },
    )
    return () => {
      active = false
      unlisten?.()
    }
  }, [event, handler])
}
