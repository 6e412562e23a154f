import { useCallback, useRef, useState } from 'react'

/**
 * Runs an action that waits on a file or folder dialog one at a time. From
 * the press until the action has finished, `waiting` is true (its buttons
 * show as disabled) and further presses are ignored, even one that lands
 * before the page has drawn the disabled buttons: a second press must not
 * open a second dialog and start the work twice.
 */
export function useDialogGuard() {
  const [waiting, setWaiting] = useState(false)
  const held = useRef(false)
  const run = useCallback((action: () => Promise<unknown>) => {
    if (held.current) return
    held.current = true
    setWaiting(true)
    void action()
      .catch(() => {})
      .finally(() => {
        held.current = false
        setWaiting(false)
      })
  }, [])
  return { waiting, run }
}
