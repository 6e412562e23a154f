import { describe, expect, it } from 'vitest'
import { formatBytes, formatCount, formatCredits, formatRate, formatRelativeTime } from './format'

const KiB = 1024
const MiB = KiB * 1024
const TiB = MiB * 1024 * 1024

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [102_400, '100 KB'],
    [1_048_576, '1.0 MB'],
    [150 * MiB, '150 MB'],
    [99.96 * KiB, '100.0 KB'],
    [2 * 1024 * TiB, '2048 TB'],
  ])('%d bytes is %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text)
  })

  it('writes rates per second', () => {
    expect(formatRate(24 * MiB)).toBe('24.0 MB/s')
  })
})

describe('counts and credits', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1234567, '1,234,567'],
  ])('formatCount(%d) = %s', (n, text) => expect(formatCount(n)).toBe(text))

  it.each([
    [125050, '1,250.50'],
    [5, '0.05'],
    [0, '0.00'],
    [-1999, '-19.99'],
  ])('formatCredits(%d) = %s', (n, text) => expect(formatCredits(n)).toBe(text))
})

describe('formatRelativeTime', () => {
  const now = Date.UTC(2024, 9, 14, 12, 0, 0)
  const ago = (seconds: number) => now / 1000 - seconds

  it.each([
    [0, 'just now'],
    [59, 'just now'],
    [60, '1m ago'],
    [90, '1m ago'],
    [3599, '59m ago'],
    [86_399, '23h ago'],
    [86_400, '1d ago'],
    [40 * 86_400, '1mo ago'],
    [364 * 86_400, '12mo ago'],
    [365 * 86_400, '1y ago'],
    [400 * 86_400, '1y ago'],
    [-3600, 'just now'],
  ])('%d seconds ago reads %s', (seconds, text) => {
    expect(formatRelativeTime(ago(seconds), now)).toBe(text)
  })

  it('accepts date texts and rounds fractional ages', () => {
    expect(formatRelativeTime(new Date(now - 2 * 3600_000).toISOString(), now)).toBe('2h ago')
    expect(formatRelativeTime(ago(59.6), now)).toBe('1m ago')
  })

  it('shows a dash for a text that is no date', () => {
    expect(formatRelativeTime('yesterday-ish', now)).toBe('—')
  })
})
