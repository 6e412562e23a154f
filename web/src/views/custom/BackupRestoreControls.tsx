import { Archive, ArchiveRestore } from 'lucide-react'
import { useCallback, useState } from 'react'
import { toast } from 'sonner'
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '@/components/ui/alert-dialog'
import { Button } from '@/components/ui/button'
import { Progress } from '@/components/ui/progress'
import { errorMessage, pickZip } from '@/lib/bridge'
import { QueryKeys, formatBytes, formatCount, useCommandMutation, useNativeEvent } from '@/lib/query'
import { useDialogGuard } from '@/lib/dialog-guard'
import type { BackupInfo, BackupProgress, RestoreReport } from '@/lib/types'

export function restoredText(report: RestoreReport): string {
  const text = 'Restored ' + formatCount(report.files) + ' files'
  return report.previous !== null ? text + '. Previous folder kept in ' + report.previous : text
}

/** Asks for an archive path; a dialog that cannot open says why instead of failing silently. */
async function choose(save: boolean): Promise<string | null> {
  try {
    return await pickZip(save)
  } catch (error) {
    toast.error(errorMessage(error))
    return null
  }
}

export function BackupRestoreControls({ unavailable }: { unavailable: boolean }) {
  const [progress, setProgress] = useState<BackupProgress | null>(null)
  const [confirming, setConfirming] = useState(false)
  useNativeEvent('custom://backup', useCallback((payload: BackupProgress) => setProgress(payload), []))
  const settled = () => setProgress(null)

  const backup = useCommandMutation<BackupInfo>('backup_custom_folder', [], {
    success: (info) => {
      settled()
      return 'Backup saved: ' + info.path + ' (' + formatBytes(info.size) + ')'
    },
    error: settled,
  })
  const restore = useCommandMutation<RestoreReport>('restore_custom_backup', [QueryKeys.custom, QueryKeys.content], {
    success: (report) => {
      settled()
      return restoredText(report)
    },
    error: settled,
  })
  const working = backup.isPending || restore.isPending
  // Held from the press through the dialog and the command it starts.
  const dialog = useDialogGuard()
  const disabled = working || dialog.waiting || unavailable

  const startBackup = () =>
    dialog.run(async () => {
      const dest = await choose(true)
      if (dest) await backup.mutateAsync({ dest, includeOrvexPacks: false })
    })
  const startRestore = () =>
    dialog.run(async () => {
      const path = await choose(false)
      if (path) await restore.mutateAsync({ path })
    })

  return (
    <div className="flex items-center gap-2">
      {working && progress && (
        <Progress
          className="w-40"
          label={restore.isPending ? 'Restore progress' : 'Backup progress'}
          value={progress.filesTotal > 0 ? (progress.filesDone / progress.filesTotal) * 100 : null}
        />
      )}
      <Button variant="outline" disabled={disabled} onClick={startBackup}>
        <Archive />
        Back up
      </Button>
      <Button variant="outline" disabled={disabled} onClick={() => setConfirming(true)}>
        <ArchiveRestore />
        Restore
      </Button>
      <AlertDialog open={confirming} onOpenChange={setConfirming}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Restore a backup?</AlertDialogTitle>
            <AlertDialogDescription>
              Your current custom and custom_disabled folders are replaced by the backup; installed Orvex packs stay as they
              are. The replaced folders are kept in tf/orvex_staging/pre-restore (the three most recent restores).
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Cancel</AlertDialogCancel>
            {/* Closes on choosing; a second press while it fades out finds the dialog guard held. */}
            <AlertDialogAction disabled={dialog.waiting} onClick={startRestore}>
              Choose backup…
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  )
}
