/**
 * A `setImmediate` for the page: the callback runs in a task of its own as soon as the
 * tasks before it have run, through a message this window posts to itself.
 *
 * React's scheduler runs its work in such tasks, through `setImmediate` where there is
 * one and a MessageChannel otherwise. WebKitGTK carries MessageChannel messages through
 * its network process, so each of those tasks waits for a round trip to another process:
 * the first render waited about 16 ms for it at start-up, while that process was still
 * starting. A message to this window stays in the page.
 */
export type ImmediateTask = () => void

const TOKEN = 'orvex:immediate-task'

export function makeSetImmediate(win: Window): (task: ImmediateTask) => void {
  const queue: ImmediateTask[] = []
  // Registered in the capture phase and stopped there, so the page's own message
  // listeners never see these messages; anything else passes untouched.
  win.addEventListener(
    'message',
    (event) => {
      if (event.source !== win || event.data !== TOKEN) return
      event.stopImmediatePropagation()
      queue.shift()?.()
    },
    { capture: true },
  )
  return (task) => {
    queue.push(task)
    win.postMessage(TOKEN, '*')
  }
}

/** Installs it where the page has no `setImmediate`; must run before React's scheduler loads. */
export function installSetImmediate(win: Window): void {
  const global = win as unknown as { setImmediate?: unknown }
  if (typeof global.setImmediate === 'function') return
  global.setImmediate = makeSetImmediate(win)
}

if (typeof window !== 'undefined') installSetImmediate(window)
