import { useQuery } from '@tanstack/react-query'
import { FolderOpen } from 'lucide-react'
import { useCallback, useMemo, useState } from 'react'
import { FigureCard } from '@/components/FigureCard'
import { PageBody } from '@/components/PageBody'
import { PageHeader } from '@/components/PageHeader'
import { SpacerRow } from '@/components/SpacerRow'
import { usePageList } from '@/components/page-list'
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { Skeleton } from '@/components/ui/skeleton'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { errorMessage } from '@/lib/bridge'
import { customQuery, formatBytes, formatCount, useCommandMutation } from '@/lib/query'
import type { CustomConflict, CustomEntry, CustomListing } from '@/lib/types'
import { cn } from '@/lib/utils'
import { BackupRestoreControls } from './BackupRestoreControls'
import { CustomEntryRow } from './CustomEntryRow'
import { CONFLICT_LINES, FilterChips, entryKey, filterEntries, type EntryFilter } from './entries'

/**
 * The custom folder's path. A narrow window cuts it with an ellipsis, so hover
 * and keyboard focus (it is a tab stop) show it whole in a tooltip; its text is
 * the whole path for a screen reader either way.
 */
function FolderPath({ path }: { path: string }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span
          tabIndex={0}
          data-testid="custom-dir"
          className="selectable block truncate font-mono text-sm outline-none focus-visible:text-foreground focus-visible:underline"
        >
          {path}
        </span>
      </TooltipTrigger>
      <TooltipContent className="max-w-[calc(100vw-2rem)] font-mono break-all">{path}</TooltipContent>
    </Tooltip>
  )
}

/**
 * Path and names share the line: each gets its full width when both fit, and
 * when they do not, the space is split evenly, a side that needs less giving
 * the rest to the other. So a long list of names never pushes the path out,
 * and each side that does not fit ends with an ellipsis.
 */
function ConflictLine({ conflict }: { conflict: CustomConflict }) {
  const names = conflict.entries.join(' · ')
  return (
    <li className="grid grid-cols-[minmax(0,max-content)_minmax(0,max-content)] items-center justify-between gap-4 border-t px-4 py-2 first:border-t-0">
      <span className="selectable truncate font-mono text-xs" title={conflict.path} data-part="path">
        {conflict.path}
      </span>
      <span className="truncate text-right text-muted-foreground" title={names} data-part="entries">
        {names}
      </span>
    </li>
  )
}

function Conflicts({ listing }: { listing: CustomListing }) {
  const shown = listing.conflicts.slice(0, CONFLICT_LINES)
  return (
    <section className="flex flex-col gap-2" aria-labelledby="conflicts-heading">
      <h2 id="conflicts-heading" className="text-xs font-semibold tracking-[0.14em] text-muted-foreground uppercase">
        Conflicts
      </h2>
      <p className="text-sm text-muted-foreground">These files exist in more than one enabled entry; TF2 loads the first one alphabetically.</p>
      <ul className="rounded-2xl bg-card text-sm" data-testid="conflicts">
        {shown.map((conflict, i) => (
          <ConflictLine key={i} conflict={conflict} />
        ))}
        {listing.conflictCount > CONFLICT_LINES && (
          <li className="border-t px-4 py-2 text-muted-foreground">{'…and ' + formatCount(listing.conflictCount - CONFLICT_LINES) + ' more'}</li>
        )}
      </ul>
    </section>
  )
}

const ROW_ESTIMATE = 45

/** Only the rows near the visible part of the page are drawn, so a folder of any size stays light. */
function EntryTable({ entries }: { entries: CustomEntry[] }) {
  const keyOf = useCallback((index: number) => entryKey(entries[index]), [entries])
  const { listProps, measureRow, slots } = usePageList<HTMLTableSectionElement>({
    count: entries.length,
    estimateSize: ROW_ESTIMATE,
    getItemKey: keyOf,
  })
  const head = 'px-3 py-2 text-left text-xs font-semibold tracking-wider text-muted-foreground uppercase'
  return (
    <div className="overflow-hidden rounded-2xl bg-card">
      <table className="w-full table-fixed text-sm">
        <thead>
          <tr>
            <th className={cn(head, 'w-14')}>On</th>
            <th className={head}>Name</th>
            <th className={cn(head, 'w-32')}>Type</th>
            <th className={cn(head, 'w-24 text-right')}>Size</th>
            <th className={cn(head, 'hidden w-24 text-right lg:table-cell')}>Modified</th>
            <th className={cn(head, 'w-24')}>
              <span className="sr-only">Actions</span>
            </th>
          </tr>
        </thead>
        <tbody {...listProps}>
          {slots.map((slot) =>
            slot.kind === 'space' ? (
              <SpacerRow key={slot.key} height={slot.height} />
            ) : (
              <CustomEntryRow key={slot.item.key as string} ref={measureRow} index={slot.item.index} entry={entries[slot.item.index]} />
            ),
          )}
          {entries.length === 0 && (
            <tr className="border-t">
              <td colSpan={6} className="px-3 py-6 text-center text-muted-foreground">
                Nothing here.
              </td>
            </tr>
          )}
        </tbody>
      </table>
    </div>
  )
}

export function CustomFolderView() {
  const custom = useQuery(customQuery)
  const listing = custom.data
  const unavailable = custom.isError && !listing
  const [filter, setFilter] = useState<EntryFilter>('all')
  const [text, setText] = useState('')
  const entries = useMemo(() => (listing ? filterEntries(listing.entries, filter, text) : []), [listing, filter, text])
  const openFolder = useCommandMutation('open_custom_folder', [])
  const figure = (value: number | undefined, format: (n: number) => string) => (listing && value !== undefined ? format(value) : '-')

  return (
    <>
      <PageHeader
        title="Custom folder"
        description={<FolderPath path={listing?.customDir ?? 'tf/custom'} />}
        actions={
          <>
            <Button variant="outline" disabled={unavailable} onClick={() => openFolder.run({})}>
              <FolderOpen />
              Open folder
            </Button>
            <BackupRestoreControls unavailable={unavailable} />
          </>
        }
      />
      <PageBody className="flex flex-col gap-4">
        {custom.isError && (
          <Alert variant="destructive">
            <AlertTitle>Custom folder unavailable</AlertTitle>
            <AlertDescription>{errorMessage(custom.error)}</AlertDescription>
          </Alert>
        )}
        <div className="grid grid-cols-4 gap-3">
          <FigureCard label="Entries" value={figure(listing?.entries.length, formatCount)} />
          <FigureCard label="Enabled" value={figure(listing?.entries.filter((e) => e.enabled).length, formatCount)} />
          <FigureCard label="Total size" value={figure(listing?.totalSize, formatBytes)} />
          <FigureCard label="Conflicting files" value={figure(listing?.conflictCount, formatCount)} />
        </div>
        <div className="flex items-center justify-between gap-4">
          <fieldset className="flex gap-1.5">
            <legend className="sr-only">Show</legend>
            {FilterChips.map((chip) => (
              <button
                key={chip.id}
                type="button"
                aria-pressed={filter === chip.id}
                onClick={() => setFilter(chip.id)}
                className={cn(
                  'h-8 rounded-full px-3.5 text-sm font-medium outline-none transition-colors focus-visible:ring-[3px] focus-visible:ring-ring',
                  filter === chip.id ? 'bg-foreground text-background' : 'bg-card hover:bg-tint-strong',
                )}
              >
                {chip.label}
              </button>
            ))}
          </fieldset>
          <Input
            className="max-w-56 rounded-full"
            aria-label="Filter entries"
            placeholder="Filter…"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </div>
        {custom.isPending && <Skeleton className="h-64" />}
        {!custom.isPending && !unavailable && <EntryTable entries={entries} />}
        {listing && listing.conflicts.length > 0 && (filter === 'all' || filter === 'conflicts') && <Conflicts listing={listing} />}
      </PageBody>
    </>
  )
}
