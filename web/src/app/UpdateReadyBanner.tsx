import { Download } from 'lucide-react'
import { useState } from 'react'
import { Button } from '@/components/ui/button'
import { useInstallUpdate, useUpdateStatus } from '@/lib/query'

export function UpdateReadyBanner() {
  const status = useUpdateStatus().data
  const install = useInstallUpdate()
  const [dismissed, setDismissed] = useState<string | null>(null)

  if (!status || status.phase !== 'ready') return null
  const version = status.version ?? ''
  if (version === dismissed) return null

  return (
    <section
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
