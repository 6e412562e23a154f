// Server-sent events, read incrementally from text chunks that may split a
// line anywhere, even between the CR and the LF of one line end.
//
// The stream comes from outside, so what the parser holds is bounded: an
// unfinished line, and the data of one event, may each take at most
// SSE_BUFFER_LIMIT bytes, counted as the UTF-8 encoding of the text (the
// stream's own bytes; a character split across two chunks may count a few
// bytes more). Past that the parser overflows: it drops what it holds, reads
// nothing more, and `overflowed` tells its owner to end the stream.

export const SSE_BUFFER_LIMIT = 1024 * 1024

/** UTF-8 length of text[from, to). */
export function utf8Length(text: string, from = 0, to = text.length): number {
  let bytes = 0
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i)
    if (c < 0x80) bytes += 1
    else if (c < 0x800) bytes += 2
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < to && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4
      i += 1
    } else bytes += 3
  }
  return bytes
}

export interface SseEvent {
  event: string
  data: string
  /** The last event id at the moment of dispatch. */
  id: string
}

export class SseParser {
  private pending = ''
  private pendingBytes = 0
  private dataBytes = 0
  private overflow = false
  private seenText = false
  private endedWithCr = false
  private data = ''
  private type = ''
  private idBuffer: string
  private lastId: string
  private retry: number | null = null

  constructor(initialLastEventId = '') {
    this.idBuffer = initialLastEventId
    this.lastId = initialLastEventId
  }

  get lastEventId(): string {
    return this.lastId
  }

  get retryMs(): number | null {
    return this.retry
  }

  /** True once a line or an event outgrew the limit; the parser then reads nothing more. */
  get overflowed(): boolean {
    return this.overflow
  }

  /** Bytes held for the unfinished line and the current event's data. */
  get bufferedBytes(): number {
    return this.pendingBytes + this.dataBytes
  }

  feed(chunk: string): SseEvent[] {
    if (chunk.length === 0 || this.overflow) return []
    let text = chunk
    if (!this.seenText) {
      this.seenText = true
      if (text.charCodeAt(0) === 0xfeff) text = text.slice(1)
    }
    let start = 0
    if (this.endedWithCr && text.startsWith('\n')) start = 1
    this.endedWithCr = false

    const events: SseEvent[] = []
    for (let i = start; i < text.length; i++) {
      const c = text[i]
      if (c !== '\r' && c !== '\n') continue
      if (this.pendingBytes + utf8Length(text, start, i) > SSE_BUFFER_LIMIT) return this.overflowWith(events)
      const line = this.pending + text.slice(start, i)
      this.pending = ''
      this.pendingBytes = 0
      if (c === '\r') {
        if (i + 1 === text.length) this.endedWithCr = true
        else if (text[i + 1] === '\n') i += 1
      }
      start = i + 1
      this.line(line, events)
      if (this.overflow) return events
    }
    const rest = utf8Length(text, start)
    if (this.pendingBytes + rest > SSE_BUFFER_LIMIT) return this.overflowWith(events)
    this.pending += text.slice(start)
    this.pendingBytes += rest
    return events
  }

  /** Keeps the events completed before the overflow and lets go of everything held. */
  private overflowWith(events: SseEvent[]): SseEvent[] {
    this.overflow = true
    this.pending = ''
    this.pendingBytes = 0
    this.data = ''
    this.dataBytes = 0
    this.type = ''
    return events
  }

  private line(line: string, events: SseEvent[]): void {
    if (line.length === 0) {
      this.dispatch(events)
      return
    }
    if (line.startsWith(':')) return
    const colon = line.indexOf(':')
    const field = colon < 0 ? line : line.slice(0, colon)
    let value = colon < 0 ? '' : line.slice(colon + 1)
    if (value.startsWith(' ')) value = value.slice(1)
    switch (field) {
      case 'event':
        this.type = value
        break
      case 'data': {
        const bytes = utf8Length(value) + 1
        if (this.dataBytes + bytes > SSE_BUFFER_LIMIT) {
          this.overflowWith(events)
          return
        }
        this.data += value + '\n'
        this.dataBytes += bytes
        break
      }
      case 'id':
        if (!value.includes('\0')) this.idBuffer = value
        break
      case 'retry':
        if (/^[0-9]+$/.test(value)) this.retry = Number(value)
        break
    }
  }

  private dispatch(events: SseEvent[]): void {
    this.lastId = this.idBuffer
    if (this.data.length > 0) {
      events.push({ event: this.type || 'message', data: this.data.slice(0, -1), id: this.lastId })
      this.data = ''
      this.dataBytes = 0
    }
    this.type = ''
  }
}
