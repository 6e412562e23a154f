import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { LiveStreamEnd } from '@/lib/types'
import { LiveConnection, type LiveHandlers, type LiveStatus } from './connection'
import { backoffDelay, parseRetryAfter } from './timing'

interface Attempt {
  lastEventId: string | null
  handlers: LiveHandlers
  closed: boolean
}

function setup(random = 0.5) {
  const attempts: Attempt[] = []
  const hints: unknown[] = []
  const statuses: LiveStatus[] = []
  let resyncs = 0
  const connection = new LiveConnection({
    transport: {
      open(lastEventId, handlers) {
        const attempt = { lastEventId, handlers, closed: false }
        attempts.push(attempt)
        return () => {
          attempt.closed = true
        }
      },
    },
    onHints: (h) => hints.push(...h),
    onResync: () => (resyncs += 1),
    random: () => random,
  })
  connection.subscribe(() => statuses.push(connection.getStatus()))
  const last = () => attempts[attempts.length - 1]
  return {
    connection,
    attempts,
    hints,
    statuses,
    resyncs: () => resyncs,
    last,
    text: (t: string) => last().handlers.onText(t),
    end: (status = 0, retryAfter: string | null = null) => last().handlers.onEnd({ status, retryAfter } as LiveStreamEnd),
    /** The wait before the next attempt opens. */
    nextDelay(): number {
      const before = attempts.length
      let waited = 0
      while (attempts.length === before && waited < 1_000_000) {
        vi.advanceTimersByTime(100)
        waited += 100
      }
      return waited
    },
  }
}

const READY = 'event: ready\ndata: {}\n\n'

beforeEach(() => vi.useFakeTimers({ now: Date.UTC(2024, 9, 14) }))
afterEach(() => vi.useRealTimers())

describe('backoffDelay and parseRetryAfter', () => {
  it.each([
    [1, 800, 1200],
    [2, 1600, 2400],
    [3, 3200, 4800],
    [6, 25_600, 38_400],
    [7, 48_000, 72_000],
    [20, 48_000, 72_000],
  ])('failure %d waits %d to %d ms', (n, low, high) => {
    expect(backoffDelay(n, 1000, 0)).toBe(low)
    expect(backoffDelay(n, 1000, 0.999_999)).toBe(high)
  })

  const now = Date.UTC(2024, 9, 14, 12)
  it.each([
    ['120', 120_000],
    [' 7 ', 7000],
    ['600', 300_000],
    [new Date(now + 30_000).toUTCString(), 30_000],
    [new Date(now - 30_000).toUTCString(), 0],
    ['soon', undefined],
    ['', undefined],
    [null, undefined],
  ])('Retry-After %j waits %s ms', (text, ms) => {
    expect(parseRetryAfter(text, now)).toBe(ms)
  })
})

describe('LiveConnection', () => {
  it('opens on start, goes open on "ready", resyncs, and resumes from the last id after the stream ends', () => {
    const s = setup()
    s.connection.start()
    expect(s.connection.getStatus()).toBe('connecting')
    expect(s.last().lastEventId).toBeNull()
    s.last().handlers.onOpen()
    s.text('id: 42\n' + READY)
    expect(s.connection.getStatus()).toBe('open')
    expect(s.resyncs()).toBe(1)
    expect(s.connection.cursor).toBe('42')

    s.text('event: hints\ndata: {"hints":[{"topic":"me"},{"topic":"nope"}]}\n\nevent: reset\ndata: x\n\n')
    expect(s.hints).toEqual([{ topic: 'me' }])
    expect(s.resyncs()).toBe(2)

    s.end()
    expect(s.connection.getStatus()).toBe('connecting')
    expect(s.nextDelay()).toBe(1000)
    expect(s.last().lastEventId).toBe('42')
    expect(s.statuses).toEqual(['connecting', 'open', 'connecting'])
  })

  it.each([
    ['resumed true', '{"resumed":true}', 0],
    ['resumed as a text', '{"resumed":"true"}', 1],
    ['data that is no JSON', 'resumed', 1],
  ])('"ready" with %s resyncs %s times', (_label, data, resyncs) => {
    const s = setup()
    s.connection.start()
    s.text(`event: ready\ndata: ${data}\n\n`)
    expect(s.connection.getStatus()).toBe('open')
    expect(s.resyncs()).toBe(resyncs)
  })

  it('an empty id sends no last event id on the next attempt', () => {
    const s = setup()
    s.connection.start()
    s.text('id: 5\n\n')
    expect(s.connection.cursor).toBe('5')
    s.text('id\n\n')
    s.end()
    s.nextDelay()
    expect(s.last().lastEventId).toBeNull()
  })

  it('falls back at once on 404 and tries again after exactly 300 s, until "ready"', () => {
    const s = setup(0.9)
    s.connection.start()
    s.end(404, '5')
    expect(s.connection.getStatus()).toBe('fallback')
    expect(s.nextDelay()).toBe(300_000)
    expect(s.connection.getStatus()).toBe('fallback')
    s.text(READY)
    expect(s.connection.getStatus()).toBe('open')
    s.end()
    expect(s.connection.getStatus()).toBe('connecting')
  })

  it('three ordinary failures give "fallback" without lengthening the back-off', () => {
    const s = setup()
    s.connection.start()
    const delays: number[] = []
    for (let i = 0; i < 4; i++) {
      s.end(503)
      delays.push(s.nextDelay())
    }
    expect(delays).toEqual([1000, 2000, 4000, 8000])
    expect(s.statuses).toEqual(['connecting', 'fallback'])
  })

  it.each([
    ['120', 120_000],
    ['600', 300_000],
    ['Mon, 01 Jan 2001 00:00:00 GMT', 1000],
    ['later', 1000],
  ])('Retry-After %s makes the first wait %d ms', (retryAfter, delay) => {
    const s = setup()
    s.connection.start()
    s.end(503, retryAfter)
    expect(s.nextDelay()).toBe(delay)
  })

  it.each([
    ['retry: 2500', 2500],
    ['retry: 0', 1000],
    ['retry: 300', 1000],
    ['retry: 2.5', 1000],
  ])('"%s" sets the base of later attempts to %d ms', (field, delay) => {
    const s = setup()
    s.connection.start()
    s.text(field + '\n\n')
    s.end()
    expect(s.nextDelay()).toBe(delay)
    s.end()
    expect(s.nextDelay()).toBe(delay * 2)
  })

  it('ends a silent stream after 45 s, but only once the service has answered', () => {
    const s = setup()
    s.connection.start()
    vi.advanceTimersByTime(100_000)
    expect(s.attempts).toHaveLength(1)
    s.last().handlers.onOpen()
    vi.advanceTimersByTime(40_000)
    s.text(': keep-alive\n')
    vi.advanceTimersByTime(44_999)
    expect(s.last().closed).toBe(false)
    vi.advanceTimersByTime(1)
    expect(s.attempts[0].closed).toBe(true)
    expect(s.connection.getStatus()).toBe('connecting')
    expect(s.nextDelay()).toBe(1000)
  })

  it('restart closes the stream and opens a new one at once with the cursor; it does nothing while paused', () => {
    const s = setup()
    s.connection.restart()
    expect(s.attempts).toHaveLength(0)
    s.connection.start()
    s.text('id: 9\n' + READY)
    s.connection.restart()
    expect(s.attempts).toHaveLength(2)
    expect(s.attempts[0].closed).toBe(true)
    expect(s.last().lastEventId).toBe('9')
    expect(s.connection.getStatus()).toBe('connecting')
  })

  it('stop cancels a waiting reconnect; start opens again at once with the count reset', () => {
    const s = setup()
    s.connection.start()
    s.end()
    s.nextDelay()
    s.end()
    s.connection.stop()
    expect(s.connection.getStatus()).toBe('paused')
    vi.advanceTimersByTime(1_000_000)
    expect(s.attempts).toHaveLength(2)
    s.connection.start()
    s.connection.start()
    expect(s.attempts).toHaveLength(3)
    s.end()
    expect(s.nextDelay()).toBe(1000)
  })

  it('ignores frames and ends of an attempt that was torn down', () => {
    const s = setup()
    s.connection.start()
    const old = s.last()
    s.connection.restart()
    old.handlers.onText(READY)
    old.handlers.onEnd({ status: 404, retryAfter: null })
    expect(s.connection.getStatus()).toBe('connecting')
    expect(s.resyncs()).toBe(0)
    vi.advanceTimersByTime(1_000_000)
    expect(s.attempts).toHaveLength(2)
  })

  it('stops handling a chunk once a handler has torn the attempt down', () => {
    const s = setup()
    const connection = s.connection
    let stopped = false
    connection.subscribe(() => {
      if (connection.getStatus() === 'open' && !stopped) {
        stopped = true
        connection.stop()
      }
    })
    connection.start()
    s.text('id: 1\nevent: ready\ndata: {"resumed":true}\n\nid: 2\nevent: reset\ndata: x\n\n')
    expect(s.resyncs()).toBe(0)
    expect(connection.cursor).toBe('1')
  })

  it.each([
    ['an endless line', () => 'x'.repeat(64 * 1024)],
    ['one event whose data never ends', () => ('data: ' + 'y'.repeat(1018) + '\n').repeat(64)],
  ])('%s ends the stream as a failure and reconnects with the back-off, from the cursor', (_label, chunk) => {
    const s = setup()
    s.connection.start()
    s.last().handlers.onOpen()
    s.text('id: 7\n' + READY)
    expect(s.connection.getStatus()).toBe('open')
    const first = s.last()
    for (let i = 0; i < 100 && !first.closed; i++) s.text(chunk())
    expect(first.closed).toBe(true)
    expect(s.connection.getStatus()).toBe('connecting')
    // Frames still queued for the ended attempt change nothing.
    first.handlers.onText(chunk())
    first.handlers.onEnd({ status: 200, retryAfter: null })
    expect(s.nextDelay()).toBe(1000)
    expect(s.attempts).toHaveLength(2)
    expect(s.last().lastEventId).toBe('7')
    s.text(READY)
    expect(s.connection.getStatus()).toBe('open')
  })
})
