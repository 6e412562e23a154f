// Work the main script starts before the first render, so that what the first screen
// needs is on its way while React builds the page instead of after it.
import type { QueryClient } from '@tanstack/react-query'
import { hasNativeBridge } from '@/lib/bridge'
import { gameQuery } from '@/lib/query'

/**
 * Asks the desktop program for the TF2 detection at once. Left to the status line, the
 * call would go out only when the first render has mounted it, so the program's work
 * and the render would run one after the other instead of side by side. The status
 * line's query finds the answer in the cache, or joins the call in flight, when it
 * mounts. The call is the query's own (same key, same retry), so the program still
 * sees one detection. The preview answers from sample data and needs no head start.
 */
export function startEarlyQueries(client: QueryClient): void {
  if (!hasNativeBridge()) return
  // A failure is the query's to show; nothing is reported from here.
  client.query(gameQuery).catch(() => {})
}
