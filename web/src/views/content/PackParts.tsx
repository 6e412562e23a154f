import { Progress } from '@/components/ui/progress'
import { formatBytes, formatCount, formatRate, formatRelativeTime } from '@/lib/query'
import type { ContentProgress, PackStatusEntry } from '@/lib/types'
import { cn } from '@/lib/utils'
import { PackStatusBadges, PhaseLabels } from './packs'

export function PackStatusBadge({ status }: { status: PackStatusEntry['status'] }) {
  const badge = PackStatusBadges[status]
  return (
    <span className={cn('inline-flex h-5 items-center rounded-full px-2 text-xs font-semibold whitespace-nowrap', badge.className)}>
      {badge.label}
    </span>
  )
}

/** Versions, size, file count and age of the installation, each when known. */
export function PackFacts({ pack }: { pack: PackStatusEntry }) {
  const { remote, local } = pack
  const size = remote?.totalSize ?? local?.size ?? 0
  const files = remote?.fileCount ?? local?.fileCount ?? 0
  const items: React.ReactNode[] = []
  if (remote) {
    items.push(
      <span key="latest">
        {'latest '}
        <span className="text-foreground">{remote.version}</span>
      </span>,
    )
  }
  if (local) {
    items.push(
      <span key="installed">
        {'installed '}
        <span className="text-foreground">{local.version}</span>
      </span>,
    )
  }
  items.push(
    <span key="size">
      <span className="sr-only">size </span>
      {formatBytes(size) + ' · ' + formatCount(files) + ' files'}
    </span>,
  )
  if (local) items.push(<span key="updated">{'updated ' + formatRelativeTime(local.installedAt)}</span>)
  return (
    <p data-testid="pack-facts" className="flex flex-wrap gap-x-3 gap-y-0.5 font-mono text-xs text-muted-foreground tabular-nums">
      {items}
    </p>
  )
}

export function progressTexts(event: ContentProgress): { left: string; right: string; value: number | null } {
  let left = PhaseLabels[event.phase] ?? event.phase
  if (event.filesTotal > 0) left += ' · ' + event.filesDone + '/' + event.filesTotal + ' files'
  let right = ''
  if (event.bytesTotal > 0) {
    right = formatBytes(event.bytesDone) + ' / ' + formatBytes(event.bytesTotal)
    if (event.bytesPerSec > 0 && event.phase === 'downloading') right += ' · ' + formatRate(event.bytesPerSec)
  }
  const value = event.bytesTotal > 0 ? (event.bytesDone / event.bytesTotal) * 100 : null
  return { left, right, value }
}

export function PackProgress({ event, name }: { event: ContentProgress; name: string }) {
  const { left, right, value } = progressTexts(event)
  return (
    <div className="flex flex-col gap-1.5" data-testid="pack-progress">
      <div className="flex justify-between gap-3 font-mono text-xs text-muted-foreground">
        <span>{left}</span>
        <span>{right}</span>
      </div>
      <Progress value={value} label={name + ': ' + (PhaseLabels[event.phase] ?? event.phase)} />
    </div>
  )
}
