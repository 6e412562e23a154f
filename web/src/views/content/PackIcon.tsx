import { useId } from 'react'
import { MARK_FRAME, MARK_RING, MARK_SPARK } from '@/components/ProductMark'
import { cn } from '@/lib/utils'
import { packFill, packHasArt, packLetter } from './packs'

const INK = '#1c1a17'

/** The pack's picture tile, drawn on a 64 x 64 grid. */
export function PackIcon({
  packKey,
  name,
  label,
  size = 56,
  className,
}: {
  packKey: string
  name: string
  label?: string
  size?: number
  className?: string
}) {
  // Identifiers unique per tile, so tiles on one page never share a gradient or filter.
  const uid = 'pk' + useId().replace(/[^A-Za-z0-9_-]/g, '')
  const glow = uid + '-glow'
  const shadow = uid + '-shadow'
  const art = packHasArt(packKey)
  return (
    <svg
      viewBox="0 0 64 64"
      width={size}
      height={size}
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      data-pack-icon={packKey}
      className={cn('shrink-0 rounded-xl', className)}
    >
      <defs>
        <radialGradient id={glow} cx="50%" cy="42%" r="70%">
          <stop offset="0%" stopColor="#fff" stopOpacity={0.38} />
          <stop offset="55%" stopColor="#fff" stopOpacity={0} />
          <stop offset="100%" stopColor="#000" stopOpacity={0.38} />
        </radialGradient>
        <filter id={shadow} x="-20%" y="-20%" width="140%" height="140%">
          <feDropShadow dx="0" dy="1.6" stdDeviation="1.4" floodColor="#000" floodOpacity={0.45} />
        </filter>
      </defs>
      <rect width="64" height="64" fill={packFill(packKey)} />
      <rect width="64" height="64" fill={`url(#${glow})`} />
      {packKey === 'brand' ? (
        <svg x="14.5" y="9" width="35" height="46" viewBox="0 0 48 48" fill="none" stroke={INK} strokeLinecap="round" strokeLinejoin="round">
          <g filter={`url(#${shadow})`}>
            <path d={MARK_FRAME} strokeWidth={3.2} />
            <circle {...MARK_RING} strokeWidth={4.9} />
            <path d={MARK_SPARK} strokeWidth={3.2} />
          </g>
        </svg>
      ) : (
        <image href={`/packs/${art ? packKey : 'core'}.webp`} x="5" y="5" width="54" height="54" filter={`url(#${shadow})`} />
      )}
      {!art && (
        <g data-letter-badge="">
          <circle cx="49" cy="49" r="11" fill={INK} />
          <text
            x="49"
            y="49"
            textAnchor="middle"
            dominantBaseline="central"
            fill="#f4f1ea"
            fontSize="13"
            fontWeight={800}
            className="font-display"
          >
            {packLetter(name, packKey)}
          </text>
        </g>
      )}
    </svg>
  )
}
