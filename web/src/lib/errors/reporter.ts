// Sends script errors that nothing else handled to the service, through the
// native side. At most five per page load, each error object once.
import { invokeCommand } from '@/lib/bridge'
import type { ClientErrorReport } from '@/lib/types'

export const REPORT_LIMIT = 5

let sent = 0
let reported = new WeakSet<Error>()

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value))
}

function currentRoute(): string {
  const hash = typeof location === 'undefined' ? '' : location.hash.replace(/^#/, '')
  return hash || '/'
}

export function buildReport(error: Error): ClientErrorReport {
  const requestId = (error as { requestId?: unknown }).requestId
  return {
    message: error.message || error.name || 'Error',
    name: error.name,
    requestId: requestId == null ? null : String(requestId),
    route: currentRoute(),
    stack: typeof error.stack === 'string' ? error.stack : null,
  }
}

export function reportError(value: unknown): void {
  try {
    const error = asError(value)
    if (reported.has(error) || sent >= REPORT_LIMIT) return
    // Counted before sending, so a burst hands over at most five even while calls are in flight.
    reported.add(error)
    sent += 1
    invokeCommand('report_client_error', { report: buildReport(error) }).catch(() => {})
  } catch {
    // Reporting must never cause another error.
  }
}

let installed = false

export function installErrorReporting(target: Window = window): void {
  if (installed) return
  installed = true
  target.addEventListener('error', (event) => {
    // Errors without an error object (such as a script's generic "Script error.") still carry their text.
    reportError(event.error ?? event.message)
  })
  target.addEventListener('unhandledrejection', (event) => reportError(event.reason))
}

/** Starts a fresh count, as a page reload does; for tests. */
export function resetErrorReporting(): void {
  sent = 0
  reported = new WeakSet()
}
