import { AlertTriangle, File, Folder, FolderOpen, Package, Trash2 } from 'lucide-react'
import { forwardRef, memo, useState } from 'react'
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
import { Switch } from '@/components/ui/switch'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { QueryKeys, formatBytes, formatCount, formatRelativeTime, useCommandMutation } from '@/lib/query'
import type { ContentType, CustomEntry, EntryKind } from '@/lib/types'
import { cn } from '@/lib/utils'
import { ContentTypeBadges, conflictBadgeName } from './entries'

const KIND_ICONS: Record<EntryKind, typeof Folder> = { folder: Folder, vpk: Package, file: File }

export function ContentTypeBadge({ type }: { type: ContentType }) {
  const badge = ContentTypeBadges[type] ?? ContentTypeBadges.other
  return (
    <span
      data-team={badge.team}
      className={cn('ln-team-badge inline-flex h-5 items-center rounded-full px-2 text-xs font-medium whitespace-nowrap', badge.className)}
    >
      {badge.label}
    </span>
  )
}

export function deleteText(entry: Pick<CustomEntry, 'fileCount' | 'size'>): string {
  return (
    'This permanently removes ' +
    formatCount(entry.fileCount) +
    ' files (' +
    formatBytes(entry.size) +
    ') from your custom folder. Consider a backup or disabling it instead.'
  )
}

/** Memoised: scrolling a long list draws the rows that come into view, not again the ones already there. */
export const CustomEntryRow = memo(
  forwardRef<HTMLTableRowElement, { entry: CustomEntry; index?: number }>(function CustomEntryRow({ entry, index }, ref) {
    const { name, enabled } = entry
    const [confirming, setConfirming] = useState(false)
    const setEnabled = useCommandMutation('set_custom_entry_enabled', [QueryKeys.custom, QueryKeys.content])
    const remove = useCommandMutation('delete_custom_entry', [QueryKeys.custom, QueryKeys.content], { success: () => 'Deleted ' + name })
    const show = useCommandMutation('open_custom_folder', [])
    const KindIcon = KIND_ICONS[entry.kind] ?? File
    const cell = 'px-3 py-2 align-middle'
    const figures = 'font-mono text-xs text-muted-foreground tabular-nums text-right'

    return (
      <tr ref={ref} data-index={index} className="border-t hover:bg-tint" data-entry={name}>
        <td className={cell}>
          <Switch
            checked={enabled}
            disabled={setEnabled.isPending}
            aria-label={(enabled ? 'Disable ' : 'Enable ') + name}
            onCheckedChange={(next) => setEnabled.run({ enabled: next, name })}
          />
        </td>
        <td className={cn(cell, 'min-w-0')}>
          <div className="flex min-w-0 items-center gap-2">
            <KindIcon className="size-4 shrink-0 text-muted-foreground" aria-hidden="true" />
            <span className={cn('truncate', !enabled && 'text-muted-foreground line-through')} title={name}>
              {name}
            </span>
            {entry.chunks.length > 0 && (
              <span className="hidden shrink-0 text-xs text-muted-foreground lg:inline">{'+' + entry.chunks.length + ' chunks'}</span>
            )}
            {entry.conflicts > 0 && (
              <Tooltip>
                <TooltipTrigger asChild>
                  {/* A keyboard stop, so its tooltip can be read without a pointer; named by what it counts. */}
                  <span
                    className="inline-flex shrink-0 items-center gap-1 rounded-full bg-warning/15 px-1.5 text-xs font-medium text-warning-text"
                    tabIndex={0}
                    role="img"
                    aria-label={conflictBadgeName(entry.conflicts)}
                  >
                    <AlertTriangle className="size-3" aria-hidden="true" />
                    {entry.conflicts}
                  </span>
                </TooltipTrigger>
                <TooltipContent>Files also provided by another entry</TooltipContent>
              </Tooltip>
            )}
          </div>
        </td>
        <td className={cell}>
          <ContentTypeBadge type={entry.contentType} />
        </td>
        <td className={cn(cell, figures)}>{formatBytes(entry.size)}</td>
        <td className={cn(cell, figures, 'hidden lg:table-cell')}>{entry.modified ? formatRelativeTime(entry.modified) : '-'}</td>
        <td className={cn(cell, 'text-right')}>
          <div className="flex items-center justify-end gap-1">
            <Button variant="ghost" size="icon-sm" aria-label={'Show ' + name} onClick={() => show.run({ enabled, name })}>
              <FolderOpen />
            </Button>
            {entry.contentType === 'orvex_pack' ? (
              <Tooltip>
                <TooltipTrigger asChild>
                  <span className="inline-flex size-7 items-center justify-center text-muted-foreground" tabIndex={0} aria-label="Uninstall from the Content page">
                    <Package className="size-4" aria-hidden="true" />
                  </span>
                </TooltipTrigger>
                <TooltipContent>Uninstall from the Content page</TooltipContent>
              </Tooltip>
            ) : (
              <Button variant="ghost" size="icon-sm" aria-label={'Delete ' + name} onClick={() => setConfirming(true)}>
                <Trash2 />
              </Button>
            )}
          </div>
          <AlertDialog open={confirming} onOpenChange={setConfirming}>
            <AlertDialogContent>
              <AlertDialogHeader>
                <AlertDialogTitle>{'Delete ' + name + '?'}</AlertDialogTitle>
                <AlertDialogDescription>{deleteText(entry)}</AlertDialogDescription>
              </AlertDialogHeader>
              <AlertDialogFooter>
                <AlertDialogCancel>Cancel</AlertDialogCancel>
                {/* Choosing the action closes the dialog first, so a second press cannot send a second delete. */}
                <AlertDialogAction variant="destructive" onClick={() => remove.run({ enabled, name })}>
                  Delete
                </AlertDialogAction>
              </AlertDialogFooter>
            </AlertDialogContent>
          </AlertDialog>
        </td>
      </tr>
    )
  }),
)
