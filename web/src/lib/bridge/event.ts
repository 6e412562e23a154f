// Event subscription through the desktop shell; loaded the first time the page listens to an event.
import { EVENT_DELIVERY, ipcInvoke, nativeIpc, surfaceError, type EventDelivery } from './ipc'

type Handler = (payload: unknown) => void

const handlers = new Map<number, { event: string; handler: Handler }>()
let nextHandlerId = 1

window.addEventListener(EVENT_DELIVERY, (e) => {
  const detail = (e as CustomEvent<EventDelivery>).detail
  if (!detail || typeof detail.event !== 'string') return
  for (const target of [...handlers.values()]) {
    if (target.event !== detail.event) continue
    try {
      target.handler(detail.payload)
    } catch (error) {
      surfaceError(error)
    }
  }
})

/** Subscribes to a native event; resolves to the unsubscribe operation. */
export async function listen(event: string, handler: Handler): Promise<() => void> {
  const ipc = nativeIpc()
  if (!ipc) throw new Error('the desktop bridge is not available')
  const id = nextHandlerId++
  // Registered before the shell confirms, so an event sent right after the confirmation is not lost.
  handlers.set(id, { event, handler })
  let eventId: unknown
  try {
    eventId = await ipcInvoke(ipc, 'plugin:event|listen', { event, handler: id })
  } catch (error) {
    handlers.delete(id)
    throw error
  }
  let done = false
  return () => {
    if (done) return
    done = true
    handlers.delete(id)
    ipcInvoke(ipc, 'plugin:event|unlisten', { event, eventId }).catch(() => {})
  }
}
