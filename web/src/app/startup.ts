// Work the main script starts before the first render, so that what the first screen
// needs is on its way while React builds the page instead of after it.
import type { QueryClient } from '@tanstack/react-query'
import { hasNativeBridge } from '@/lib/bridge'
import { gameQuery } from '@/lib/query'
import type { GameDetection } from '@/lib/types'

/** The detection call the document's head started (public/early-detect.js). */
interface EarlyCall {
  promise: Promise<unknown>
  settled: boolean
  ok: boolean
  value: unknown
}

declare global {
  interface Window {
    __ORVEX_EARLY_DETECTION__?: EarlyCall
  }
}

/** The head's call, handed over once: a second start of the page asks afresh. */
function takeEarlyDetection(): EarlyCall | undefined {
  const call = window.__ORVEX_EARLY_DETECTION__
  if (call) delete window.__ORVEX_EARLY_DETECTION__
  return call && call.promise instanceof Promise ? call : undefined
}

/**
 * Asks the desktop program for the TF2 detection at once, or takes over the call the
 * document's head already made. Left to the status line, the call would go out only
 * when the first render has mounted it, so the program's work and the render would run
 * one after the other instead of side by side. An answer that is already back goes into
 * the cache now, so the first render shows it; one still on its way becomes the query's
 * first attempt, which the status line joins when it mounts. A failed first attempt is
 * retried like any other (same key, same retry), so the program still sees one
 * detection per start. The preview answers from sample data and needs no head start.
 */
export function startEarlyQueries(client: QueryClient): void {
  if (!hasNativeBridge()) return
  const early = takeEarlyDetection()
  if (early?.settled && early.ok) {
    client.setQueryData(gameQuery.queryKey, early.value as GameDetection)
    return
  }
  let firstAttempt = early?.promise as Promise<GameDetection> | undefined
  const detect = gameQuery.queryFn as (context: never) => Promise<GameDetection>
  client
    .query({
      ...gameQuery,
      queryFn: (context) => {
        const adopted = firstAttempt
        firstAttempt = undefined
        return adopted ?? detect(context as never)
      },
    })
    // A failure is the query's to show; nothing is reported from here.
    .catch(() => {})
}
