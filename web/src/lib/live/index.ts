// The live connection to the service's event stream plugs in here. Until it
// does, the status stays "paused", which is also what the browser preview
// always shows, and the server list polls at its plain interval.
export type LiveStatus = 'paused' | 'connecting' | 'open' | 'fallback'

export function useLiveStatus(): LiveStatus {
  return 'paused'
}

export function useLivePollInterval(ms: number): number {
  return useLiveStatus() === 'open' ? Math.max(ms, 300_000) : ms
}

/** Run by the interface frame for as long as it is shown. */
export function useLiveConnection(): void {}
