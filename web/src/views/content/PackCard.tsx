import { Download, RefreshCw, ShieldCheck, Trash2, Wrench, X } from 'lucide-react'
import type { CSSProperties, ReactNode } from 'react'
import { memo, useState } from 'react'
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
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { isBusy } from '@/lib/bridge'
import { QueryKeys, clearContentProgress, formatBytes, useCommandMutation } from '@/lib/query'
import type { ContentProgress, InstallReport, PackStatusEntry, VerifyReport } from '@/lib/types'
import { PackIcon } from './PackIcon'
import { PackFacts, PackProgress, PackStatusBadge } from './PackParts'
import { cardActions, isPackRunning, packTeam, teamFill, type CardAction } from './packs'

export function installedText(name: string, report: InstallReport): string {
  if (report.upToDate) return name + ' is already up to date'
  return (
    name + ' ' + report.version + ' installed (' + formatBytes(report.downloadedBytes) + ' downloaded, ' + report.reusedFiles + ' files reused)'
  )
}

/**
 * What a verify that found differences tells the player. An outdated pack is
 * checked against the newest version, so its files differ because they are
 * older, not because they are damaged: Update brings them level, not Repair.
 */
export function verifyWarning(pack: Pick<PackStatusEntry, 'name' | 'status' | 'remote'>, report: VerifyReport): string {
  const missing = report.missing.length
  const corrupted = report.corrupted.length
  if (pack.status === 'outdated' && pack.remote) {
    const differing = missing + corrupted
    return (
      pack.name +
      ': ' +
      differing +
      (differing === 1 ? ' file differs' : ' files differ') +
      ' from the newest version (' +
      pack.remote.version +
      '). Run Update.'
    )
  }
  return pack.name + ': ' + missing + ' missing, ' + corrupted + ' corrupted. Run Repair.'
}

function IconAction({ label, tooltip, icon, enabled, onClick }: { label: string; tooltip: string; icon: ReactNode; enabled: boolean; onClick: () => void }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon-sm" aria-label={label} disabled={!enabled} onClick={onClick}>
          {icon}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{tooltip}</TooltipContent>
    </Tooltip>
  )
}

/** Memoised: scrolling the list draws the cards that come into view, not again the ones already there. */
export const PackCard = memo(function PackCard({ pack, progress, tf2Found }: { pack: PackStatusEntry; progress: ContentProgress | undefined; tf2Found: boolean }) {
  const { key, name } = pack
  const [confirming, setConfirming] = useState(false)
  // A failed operation leaves a progress entry in an active phase only when it never sent its terminal event.
  const clearUnlessBusy = (error: unknown) => {
    if (!isBusy(error)) clearContentProgress(key)
  }
  const install = useCommandMutation<InstallReport>('install_content_pack', [QueryKeys.content, QueryKeys.custom], {
    success: (report) => installedText(name, report),
    error: clearUnlessBusy,
  })
  const verify = useCommandMutation<VerifyReport>('verify_content_pack', [], {
    success: (report) => {
      if (report.ok) return name + ': all ' + report.checked + ' files verified'
      toast.warning(verifyWarning(pack, report))
      return null
    },
    error: clearUnlessBusy,
  })
  const uninstall = useCommandMutation('uninstall_content_pack', [QueryKeys.content, QueryKeys.custom], {
    success: () => name + ' uninstalled',
  })
  const cancel = useCommandMutation<boolean>('cancel_content_operation', [QueryKeys.content], {
    success: (stopped) => {
      if (stopped === false) clearContentProgress(key)
      return null
    },
  })

  const busy = isPackRunning(pack, progress) || install.isPending || verify.isPending
  const actions = cardActions(pack, busy, tf2Found)
  const showProgress = progress !== undefined && (busy || progress.phase === 'failed')
  const style = { '--ln-team-fill': teamFill(packTeam(key)) } as CSSProperties

  const render = (action: CardAction) => {
    switch (action.kind) {
      case 'cancel':
        return (
          <Button key="cancel" variant="outline" size="sm" onClick={() => cancel.run({ key })}>
            <X />
            Cancel
          </Button>
        )
      case 'verify':
        return (
          <IconAction key="verify" label="Verify files" tooltip="Verify" icon={<ShieldCheck />} enabled={action.enabled} onClick={() => verify.run({ key })} />
        )
      case 'repair':
        return (
          <IconAction key="repair" label="Repair" tooltip="Repair" icon={<Wrench />} enabled={action.enabled} onClick={() => install.run({ key, mode: 'repair' })} />
        )
      case 'uninstall':
        return <IconAction key="uninstall" label="Uninstall" tooltip="Uninstall" icon={<Trash2 />} enabled onClick={() => setConfirming(true)} />
      case 'install':
      case 'update':
        return (
          <Button key={action.kind} size="sm" shape="round" disabled={!action.enabled} onClick={() => install.run({ key })}>
            {action.kind === 'update' ? <RefreshCw /> : <Download />}
            {action.kind === 'update' ? 'Update' : 'Install'}
          </Button>
        )
    }
  }

  return (
    <article className="ln-pack rounded-2xl bg-card p-4 text-card-foreground" style={style} aria-label={name} data-pack={key}>
      <div className="flex items-start gap-4">
        <PackIcon packKey={key} name={name} />
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <div className="flex flex-wrap items-center gap-2">
            <h3 className="font-display text-base leading-tight font-extrabold uppercase">{name}</h3>
            <PackStatusBadge status={pack.status} />
          </div>
          {pack.description && <p className="text-sm text-muted-foreground">{pack.description}</p>}
          <PackFacts pack={pack} />
        </div>
        <div className="flex shrink-0 items-center gap-1">{actions.map(render)}</div>
      </div>
      {showProgress && (
        <div className="mt-3 pl-[4.5rem]">
          {progress.phase === 'failed' ? (
            <p className="text-sm text-destructive">{progress.message}</p>
          ) : (
            <PackProgress event={progress} name={name} />
          )}
        </div>
      )}
      <AlertDialog open={confirming} onOpenChange={setConfirming}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>{'Uninstall ' + name + '?'}</AlertDialogTitle>
            <AlertDialogDescription>
              {'Removes tf/custom/orvex-' + key + ". You'll download it again when joining a Orvex server."}
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Keep</AlertDialogCancel>
            {/* Choosing the action closes the dialog first, so a second press cannot send a second uninstall. */}
            <AlertDialogAction variant="destructive" onClick={() => uninstall.run({ key })}>
              Uninstall
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </article>
  )
})
