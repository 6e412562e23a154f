// Delays of the live connection, in milliseconds.

export const BASE_DELAY_MS = 1000
/** The stream's "retry" field never lowers the base below this, so a "retry: 0" cannot spin a tight reconnect loop. */
export const MIN_RETRY_MS = 1000
export const MAX_DELAY_MS = 60_000
export const WATCHDOG_MS = 45_000
export const RETRY_AFTER_CAP_MS = 300_000
export const FALLBACK_THRESHOLD = 3
export const FALLBACK_STATUSES: ReadonlySet<number> = new Set([404, 405, 501])
export const FALLBACK_DELAY_MS = 300_000
export const OPEN_POLL_FLOOR_MS = 300_000
export const SERVERS_HINT_GAP_MS = 5000

/** The delay after the n-th failure in a row, with jitter from r in [0, 1). */
export function backoffDelay(failures: number, base: number, r: number): number {
  const plain = Math.min(MAX_DELAY_MS, base * 2 ** Math.max(0, failures - 1))
  return Math.round(plain * (0.8 + 0.4 * r))
}

/** A Retry-After header (seconds or an HTTP date) as a wait from `now`, or undefined when it says nothing usable. */
export function parseRetryAfter(text: string | null | undefined, now: number): number | undefined {
  if (text == null) return undefined
  const trimmed = text.trim()
  if (trimmed.length === 0) return undefined
  let ms: number
  if (/^[0-9]+$/.test(trimmed)) {
    ms = Number(trimmed) * 1000
  } else {
    const at = Date.parse(trimmed)
    if (Number.isNaN(at)) return undefined
    ms = at - now
  }
  return Math.min(RETRY_AFTER_CAP_MS, Math.max(0, ms))
}
