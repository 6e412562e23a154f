import { useQuery } from '@tanstack/react-query'
import { StatusDot, type StatusTone } from '@/components/StatusDot'
import { gameQuery } from '@/lib/query'
import type { GameDetection } from '@/lib/types'

export function tf2Status(detection: GameDetection | undefined, failed: boolean): { tone: StatusTone; text: string } {
  if (failed || !detection) return { tone: 'off', text: 'Detecting TF2…' }
  const install = detection.install
  if (!install) return { tone: 'err', text: 'TF2 not found' }
  if (install.patchVersion) return { tone: 'ok', text: 'TF2 · patch ' + install.patchVersion }
  return { tone: 'ok', text: 'TF2 found' }
}

export function Tf2StatusLine() {
  const game = useQuery(gameQuery)
  const { tone, text } = tf2Status(game.data, game.isError)
  return (
    <div className="flex min-w-0 items-center gap-2 text-xs text-muted-foreground" data-testid="tf2-status">
      <StatusDot tone={tone} />
      <span className="truncate">{text}</span>
    </div>
  )
}
