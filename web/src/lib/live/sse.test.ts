import { describe, expect, it } from 'vitest'
import { SSE_BUFFER_LIMIT, SseParser, utf8Length, type SseEvent } from './sse'

interface Outcome {
  events: SseEvent[]
  lastEventId: string
  retryMs: number | null
}

function run(chunks: string[], initial = ''): Outcome {
  const parser = new SseParser(initial)
  const events = chunks.flatMap((chunk) => parser.feed(chunk))
  return { events, lastEventId: parser.lastEventId, retryMs: parser.retryMs }
}

// CRLF, lone CR and LF line ends; a comment; a byte-order mark; an id with NUL;
// multi-line data; a field without colon; unknown fields; retry values good and bad.
const FIXTURE =
  '\uFEFF: comment line\r\n' +
  'retry: 2500\r\n' +
  'event: ready\r\n' +
  'data: {"resumed":true}\r\n' +
  '\r\n' +
  'id: 41\r' +
  'event: hints\r' +
  'data:{"hints":[\r' +
  'data: {"topic":"me"}]}\r' +
  '\r' +
  'id: bad\u0000id\n' +
  'data\n' +
  'data: second\n' +
  'retry: 2.5\n' +
  'foo: bar\n' +
  '\n' +
  'event: reset\n' +
  '\n' +
  'id: 42\n' +
  'data: \uFEFFkept\n' +
  '\n' +
  'data: unfinished'

const EXPECTED: Outcome = {
  events: [
    { event: 'ready', data: '{"resumed":true}', id: '' },
    { event: 'hints', data: '{"hints":[\n{"topic":"me"}]}', id: '41' },
    { event: 'message', data: '\nsecond', id: '41' },
    { event: 'message', data: '\uFEFFkept', id: '42' },
  ],
  lastEventId: '42',
  retryMs: 2500,
}

describe('SseParser', () => {
  it('reads the fixture fed whole', () => {
    expect(run([FIXTURE])).toEqual(EXPECTED)
  })

  it('gives the same result for the fixture split at every index', () => {
    for (let at = 0; at <= FIXTURE.length; at++) {
      expect(run([FIXTURE.slice(0, at), FIXTURE.slice(at)]), `split at ${at}`).toEqual(EXPECTED)
    }
  })

  it('gives the same result fed one character at a time', () => {
    expect(run([...FIXTURE])).toEqual(EXPECTED)
  })

  it.each([
    ['a CR at the end of one chunk and a LF at the start of the next make one line end', ['data: a\r', '\n\r', '\n'], ['a']],
    ['a byte-order mark after the first chunk is kept', ['data: a\n\n', '\uFEFFdata: b\n\n'], ['a']],
    ['a leading mark on an empty first chunk waits for the first text', ['', '\uFEFFdata: a\n\n'], ['a']],
    ['an event type without data dispatches nothing', ['event: ready\n\n'], []],
  ])('%s', (_label, chunks, data) => {
    expect(run(chunks).events.map((e) => e.data)).toEqual(data)
  })

  it.each([
    ['an id field sets the last id once dispatched', ['id: 42\n', '\n'], 'start', '42'],
    ['an id is not set before the empty line', ['id: 42\n'], 'start', 'start'],
    ['an id with NUL is ignored', ['id: 4\u00002\n\n'], 'start', 'start'],
    ['an empty id clears the last id', ['id\n\n'], 'start', ''],
    ['the id outlives dispatches without an id field', ['id: 7\n\ndata: x\n\n'], '', '7'],
  ])('%s', (_label, chunks, initial, lastEventId) => {
    expect(run(chunks, initial).lastEventId).toBe(lastEventId)
  })

  it.each([
    ['retry: 0\n', 0],
    ['retry: 2500\n', 2500],
    ['retry: 2.5\n', null],
    ['retry:\n', null],
    ['retry: -1\n', null],
  ])('%j sets the retry value to %s', (text, retry) => {
    expect(run([text]).retryMs).toBe(retry)
  })
})

describe('SseParser limits', () => {
  const CHUNK = 64 * 1024

  /** Feeds `chunks(i)` until the parser overflows; checks the hold after every chunk. */
  function feedUntilOverflow(chunk: (i: number) => string, maxChunks = 100) {
    const parser = new SseParser()
    const events: SseEvent[] = []
    let most = 0
    let fed = 0
    while (!parser.overflowed && fed < maxChunks) {
      const text = chunk(fed)
      events.push(...parser.feed(text))
      fed += 1
      most = Math.max(most, parser.bufferedBytes)
      expect(parser.bufferedBytes).toBeLessThanOrEqual(SSE_BUFFER_LIMIT + utf8Length(text))
    }
    return { parser, events, most, fed }
  }

  it.each([
    ['an endless line', () => 'x'.repeat(CHUNK), 17],
    ['an endless line of two-byte characters counts bytes, not characters', () => '\u00e9'.repeat(CHUNK / 2), 17],
    ['an endless comment', (i: number) => (i === 0 ? ':' : '') + 'x'.repeat(CHUNK - (i === 0 ? 1 : 0)), 17],
    ['one event whose data lines never end', () => ('data: ' + 'y'.repeat(1018) + '\n').repeat(CHUNK / 1025), 17],
  ])('%s overflows once past 1 MiB and holds no more than that', (_label, chunk, chunks) => {
    const { parser, most, fed } = feedUntilOverflow(chunk)
    expect(parser.overflowed).toBe(true)
    expect(fed).toBe(chunks)
    expect(most).toBeLessThanOrEqual(SSE_BUFFER_LIMIT)
    expect(parser.bufferedBytes).toBe(0)
    expect(parser.feed('data: later\n\n')).toEqual([])
  })

  it.each([
    ['a line of exactly the limit is taken', 0, false],
    ['a line one byte longer overflows', 1, true],
  ])('%s', (_label, extra, overflows) => {
    const parser = new SseParser()
    const line = ':' + 'z'.repeat(SSE_BUFFER_LIMIT - 1 + extra)
    parser.feed(line.slice(0, 1000))
    parser.feed(line.slice(1000))
    parser.feed('\n')
    expect(parser.overflowed).toBe(overflows)
  })

  it.each([
    ['data of exactly the limit, line ends included, is dispatched', 0, 1],
    ['one byte more overflows', 1, 0],
  ])('%s', (_label, extra, dispatched) => {
    const parser = new SseParser()
    // 1024 lines of 1023 characters and a line end each make 1 MiB of data.
    const lines = Array.from({ length: 1024 }, (_, i) => 'data:' + 'd'.repeat(i === 0 ? 1023 + extra : 1023) + '\n')
    const events = lines.flatMap((line) => parser.feed(line)).concat(parser.feed('\n'))
    expect(events).toHaveLength(dispatched)
    expect(parser.overflowed).toBe(dispatched === 0)
    if (dispatched) expect(events[0].data.length).toBe(SSE_BUFFER_LIMIT - 1)
  })

  it('keeps the events completed before the overflow in the same chunk', () => {
    const parser = new SseParser()
    const events = parser.feed('id: 3\ndata: first\n\n' + 'q'.repeat(SSE_BUFFER_LIMIT + 1))
    expect(events).toEqual([{ event: 'message', data: 'first', id: '3' }])
    expect(parser.overflowed).toBe(true)
    expect(parser.lastEventId).toBe('3')
  })

  it.each([
    ['ascii', 'abc', 3],
    ['two-byte', '\u00e9', 2],
    ['three-byte', '\u20ac', 3],
    ['a surrogate pair', '\u{1F600}', 4],
    ['a lone surrogate, as its replacement character', '\ud800', 3],
  ])('utf8Length of %s', (_label, text, bytes) => {
    expect(utf8Length(text)).toBe(bytes)
    expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length)
  })
})
