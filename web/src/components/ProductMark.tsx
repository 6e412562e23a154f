import { withClasses } from '@/lib/utils'

/** The mark's geometry on a 48 x 48 grid, shared with the pack tiles. */
export const MARK_FRAME = 'M24 3.5 41.8 13.75v20.5L24 44.5 6.2 34.25v-20.5z'
export const MARK_RING = { cx: 24, cy: 24, r: 9.5 }
export const MARK_SPARK = 'M31.5 12.5 16.5 35.5'

/**
 * The product mark: a hexagonal frame around a ring crossed by a spark. The
 * small variant, sized for the sidebar, draws heavier strokes and drops the inner
 * ring so it stays legible.
 */
export function ProductMark({ small = false, className }: { small?: boolean; className?: string }) {
  const stroke = small ? 3.5 : 2.25
  return (
    <svg
      viewBox="0 0 48 48"
      fill="none"
      stroke="currentColor"
      strokeWidth={stroke}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={withClasses((small ? 'h-9' : 'h-12') + ' w-auto shrink-0', className)}
    >
      <path d={MARK_FRAME} />
      <circle {...MARK_RING} />
      {!small && <circle cx="24" cy="24" r="3.5" />}
      <path d={MARK_SPARK} />
    </svg>
  )
}
