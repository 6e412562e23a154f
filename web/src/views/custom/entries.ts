import { formatCount } from '@/lib/query'
import type { ContentType, CustomEntry } from '@/lib/types'

export type EntryFilter = 'all' | 'enabled' | 'disabled' | 'conflicts'

export const FilterChips: readonly { id: EntryFilter; label: string }[] = [
  { id: 'all', label: 'All' },
  { id: 'enabled', label: 'Enabled' },
  { id: 'disabled', label: 'Disabled' },
  { id: 'conflicts', label: 'Conflicts' },
]

export const ContentTypeBadges: Record<ContentType, { label: string; team?: 'blu' | 'ylw' | 'grn' | 'red'; className?: string }> = {
  orvex_pack: { label: 'Orvex pack', className: 'bg-brand text-brand-foreground' },
  hud: { label: 'HUD', team: 'blu' },
  hitsound: { label: 'Hitsound', team: 'ylw' },
  map: { label: 'Map', team: 'grn' },
  skin: { label: 'Skin / model', team: 'red' },
  sound: { label: 'Sounds', className: 'bg-muted text-muted-foreground' },
  config: { label: 'Config', className: 'bg-muted text-muted-foreground' },
  other: { label: 'Other', className: 'bg-muted text-muted-foreground' },
}

function admits(filter: EntryFilter, entry: CustomEntry): boolean {
  switch (filter) {
    case 'enabled':
      return entry.enabled
    case 'disabled':
      return !entry.enabled
    case 'conflicts':
      return entry.conflicts > 0
    default:
      return true
  }
}

/** The entries a chip and a filter text let through, in listing order. */
export function filterEntries(entries: readonly CustomEntry[], filter: EntryFilter, text: string): CustomEntry[] {
  const needle = text.trim().toLowerCase()
  return entries.filter((entry) => admits(filter, entry) && (needle === '' || entry.name.toLowerCase().includes(needle)))
}

/** One name can be in both folders, so the folder is part of a row's identity. */
export function entryKey(entry: Pick<CustomEntry, 'enabled' | 'name'>): string {
  return (entry.enabled ? 'custom/' : 'custom_disabled/') + entry.name
}

export const CONFLICT_LINES = 100

/** What a row's conflict badge counts, said in words: its number alone names nothing. */
export function conflictBadgeName(conflicts: number): string {
  return formatCount(conflicts) + (conflicts === 1 ? ' conflicting file' : ' conflicting files')
}
