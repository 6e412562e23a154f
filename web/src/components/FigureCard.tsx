import type { ReactNode } from 'react'

export function FigureCard({ label, value }: { label: ReactNode; value: ReactNode }) {
  return (
    <div className="rounded-2xl bg-card px-4 py-4 text-card-foreground lg:px-5">
      <div className="ln-figure font-display text-[1.375rem] font-extrabold whitespace-nowrap lg:text-[1.625rem]">{value}</div>
      <div className="mt-1.5 text-[11px] font-semibold tracking-[0.08em] text-muted-foreground uppercase">{label}</div>
    </div>
  )
}
