// Server-sent events, read incrementally from text chunks that may split a
// line anywhere, even between the CR and the LF of one line end.

export interface SseEvent {
  event: string
  data: string
  /** The last event id at the moment of dispatch. */
  id: string
}

export class SseParser {
  private pending = ''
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

  feed(chunk: string): SseEvent[] {
    if (chunk.length === 0) return []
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
      const line = this.pending + text.slice(start, i)
      this.pending = ''
      if (c === '\r') {
        if (i + 1 === text.length) this.endedWithCr = true
        else if (text[i + 1] === '\n') i += 1
      }
      start = i + 1
      this.line(line, events)
    }
    this.pending += text.slice(start)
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
      case 'data':
        this.data += value + '\n'
        break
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
    }
    this.type = ''
  }
}
