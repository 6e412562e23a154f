const UNITS = ['B', 'KB', 'MB', 'GB', 'TB']

export function formatBytes(bytes: number): string {
  let value = bytes
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit += 1
  }
  const text = value >= 100 || unit === 0 ? String(Math.round(value)) : value.toFixed(1)
  return `${text} ${UNITS[unit]}`
}

export function formatRate(bytesPerSecond: number): string {
  return `${formatBytes(bytesPerSecond)}/s`
}

const COUNT = new Intl.NumberFormat('en-US')
const CREDITS = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })

export function formatCount(value: number): string {
  return COUNT.format(value)
}

/** Balances arrive in hundredths. */
export function formatCredits(hundredths: number): string {
  return CREDITS.format(hundredths / 100)
}

const STEPS: [number, string][] = [
  [31_536_000, 'y'],
  [2_592_000, 'mo'],
  [86_400, 'd'],
  [3_600, 'h'],
  [60, 'm'],
]

/** `time` is Unix seconds, or a date text. A text that is no date gives "—". */
export function formatRelativeTime(time: number | string, now: number = Date.now()): string {
  const seconds = typeof time === 'number' ? time : Date.parse(time) / 1000
  if (!Number.isFinite(seconds)) return '—'
  const age = Math.max(0, Math.round(now / 1000 - seconds))
  if (age < 60) return 'just now'
  for (const [step, unit] of STEPS) {
    if (age >= step) return `${Math.floor(age / step)}${unit} ago`
  }
  return 'just now'
}
