import { Download } from 'lucide-react'
import { useLayoutEffect, useRef, useState } from 'react'
import { Button } from '@/components/ui/button'
import { useInstallUpdate, useUpdateStatus } from '@/lib/query'

/** The banner floats 1.25rem above the window's bottom edge; the page keeps another 1rem clear above it. */
const ROOM_BEYOND_BANNER = '2.25rem'

/**
 * Reports, as a CSS length, how much of the window's bottom the banner takes
 * (null while it is not shown), so the shell can make the page leave room for it.
 */
function useRoomReport(shown: boolean, onRoomChange: ((room: string | null) => void) | undefined) {
  const ref = useRef<HTMLElement>(null)
  useLayoutEffect(() => {
    const banner = ref.current
    if (!onRoomChange) return
    if (!shown || !banner) {
      onRoomChange(null)
      return
    }
    const report = () => onRoomChange(`calc(${banner.offsetHeight}px + ${ROOM_BEYOND_BANNER})`)
    report()
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(report)
    observer?.observe(banner)
    return () => {
      observer?.disconnect()
      onRoomChange(null)
    }
  }, [shown, onRoomChange])
  return ref
}

export function UpdateReadyBanner({ onRoomChange }: { onRoomChange?: (room: string | null) => void }) {
  const status = useUpdateStatus().data
  const install = useInstallUpdate()
  const [dismissed, setDismissed] = useState<string | null>(null)
  const version = status?.phase === 'ready' ? (status.version ?? '') : null
  const shown = version !== null && version !== dismissed
  const ref = useRoomReport(shown, onRoomChange)

  if (!shown) return null
  return (
    <section
      ref={ref}
      aria-label="Update ready"
      aria-live="polite"
      className="fixed right-5 bottom-5 z-50 flex w-[340px] gap-3 rounded-2xl border bg-popover p-4 text-popover-foreground shadow-lg"
    >
      <div className="flex size-9 shrink-0 items-center justify-center rounded-full bg-brand text-brand-foreground">
        <Download className="size-4" />
      </div>
      <div className="min-w-0 flex-1">
        <h2 className="text-sm leading-9 font-semibold">Update ready</h2>
        <p className="text-xs text-muted-foreground">
          {'Orvex Desktop ' + version + ' is downloaded. Restart to update, it takes a few seconds.'}
        </p>
        <div className="mt-3 flex justify-end gap-2">
          <Button variant="ghost" size="sm" onClick={() => setDismissed(version)}>
            Later
          </Button>
          <Button size="sm" disabled={install.isPending} onClick={() => install.run()}>
            Restart to update
          </Button>
        </div>
      </div>
    </section>
  )
}
