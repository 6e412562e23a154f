import { describe, expect, it } from 'vitest'
import { SseParser, type SseEvent } from './sse'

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
