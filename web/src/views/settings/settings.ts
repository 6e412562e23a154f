import { formatBytes } from '@/lib/query'
import type { AppInfo, UpdateStatus } from '@/lib/types'

export const CONCURRENCY_MIN = 1
export const CONCURRENCY_MAX = 16

/**
 * The typed concurrency as a lenient integer parse reads it (leading blanks,
 * a sign, the leading digits), clamped; no digits keeps the stored value.
 */
export function readConcurrency(typed: string, stored: number): number {
  const parsed = Number.parseInt(typed, 10)
  if (Number.isNaN(parsed)) return stored
  return Math.min(CONCURRENCY_MAX, Math.max(CONCURRENCY_MIN, parsed))
}

export function updateStatusText(status: UpdateStatus | undefined, info: AppInfo | undefined): string {
  const v = 'Version ' + (status?.currentVersion || info?.version || '…')
  if (!status) return (v + ' · ' + (info?.platform ?? '') + ' ' + (info?.arch ?? '')).trim()
  if (!status.configured) return 'Updates are not configured for this build'
  switch (status.phase) {
    case 'checking':
      return v + ' · Checking for updates…'
    case 'upToDate':
      return v + " · You're on the latest version"
    case 'downloading': {
      const downloaded = status.downloaded ?? 0
      const total = status.total
      const progress =
        typeof total === 'number' && total > 0 ? Math.min(100, Math.floor((downloaded / total) * 100)) + '%' : formatBytes(downloaded)
      return 'Downloading version ' + status.version + ' in the background · ' + progress
    }
    case 'ready':
      return 'Version ' + status.version + ' is downloaded. Restart to finish updating.'
    case 'error':
      return v + " · Couldn't check for updates: " + status.message
    default:
      return v + ' · Updates download in the background'
  }
}
