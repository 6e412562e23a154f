import { cn } from '@/lib/utils'

/** A bar at `value` percent, or moving without a value while the total is unknown. */
export function Progress({
  value,
  label,
  className,
  indicatorClassName,
}: {
  value: number | null
  label: string
  className?: string
  indicatorClassName?: string
}) {
  const indeterminate = value === null || !Number.isFinite(value)
  const percent = indeterminate ? 0 : Math.min(100, Math.max(0, value))
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : Math.round(percent)}
      data-state={indeterminate ? 'indeterminate' : 'determinate'}
      className={cn('ln-progress relative h-1.5 w-full overflow-hidden rounded-full bg-muted', className)}
    >
      <div
        className={cn('ln-progress-indicator h-full rounded-full', indicatorClassName)}
        style={indeterminate ? undefined : { width: `${percent}%` }}
      />
    </div>
  )
}
