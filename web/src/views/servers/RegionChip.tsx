import { Star } from 'lucide-react'
import { cn } from '@/lib/utils'
import { fillPercent } from './servers'

export function RegionChip({
  label,
  totals,
  selected,
  star = false,
  onSelect,
}: {
  label: string
  totals: { players: number; slots: number }
  selected: boolean
  star?: boolean
  onSelect: () => void
}) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onSelect}
      className={cn(
        'flex flex-col gap-2 rounded-xl bg-card px-3.5 py-3 text-left outline-none transition-colors focus-visible:ring-[3px] focus-visible:ring-ring',
        selected ? 'bg-brand/15 ring-2 ring-brand' : 'hover:bg-tint-strong',
      )}
    >
      <span className="flex items-center justify-between gap-2 text-sm">
        <span className="flex min-w-0 items-center gap-1.5 font-medium">
          {star && <Star className="size-3.5 shrink-0 fill-yellow-400 text-yellow-400" aria-hidden="true" />}
          <span className="truncate">{label}</span>
        </span>
        <span className="shrink-0 font-mono text-xs text-muted-foreground">{totals.players + '/' + totals.slots}</span>
      </span>
      <span className="h-1 overflow-hidden rounded-full bg-muted" aria-hidden="true">
        <span className="block h-full rounded-full bg-brand" style={{ width: `${fillPercent(totals)}%` }} />
      </span>
    </button>
  )
}
