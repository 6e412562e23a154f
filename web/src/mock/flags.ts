export const PREVIEW_FLAGS = [
  'update-ready',
  'update-downloading',
  'no-auto-update',
  'signed-in',
  'account-offline',
  'no-tf2',
  'notifications-error',
  'servers-error',
  'no-servers',
  'no-packs',
  // Preview only: data sets larger than the window.
  'large',
  'many-servers',
] as const

export type PreviewFlag = (typeof PREVIEW_FLAGS)[number]

/** The scenario flags of the "mock" query parameter: comma-separated, empty items dropped. */
export function readFlags(search: string): Set<string> {
  const raw = new URLSearchParams(search).get('mock') ?? ''
  return new Set(
    raw
      .split(',')
      .map((item) => item.trim())
      .filter((item) => item.length > 0),
  )
}
