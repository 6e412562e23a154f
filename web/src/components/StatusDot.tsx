import { withClasses } from '@/lib/utils'

export type StatusTone = 'ok' | 'warn' | 'err' | 'off'

const TONES: Record<StatusTone, string> = {
  ok: 'bg-success',
  warn: 'bg-warning',
  err: 'bg-destructive',
  off: 'bg-muted-foreground/40',
}

export function StatusDot({ tone, className }: { tone: StatusTone; className?: string }) {
  return <span aria-hidden="true" data-tone={tone} className={withClasses('inline-block size-2 shrink-0 rounded-full ' + TONES[tone], className)} />
}
