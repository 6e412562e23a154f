// Keeps one connection to the service's event stream alive: reconnects with
// back-off, falls back to slow retries where the service has no stream,
// watches for silence, and resumes from the last event id.
import type { LiveStreamEnd } from '@/lib/types'
import { pageTimers, parseHints, type LiveHint, type Timers } from './hints'
import { SseParser, type SseEvent } from './sse'
import {
  BASE_DELAY_MS,
  FALLBACK_DELAY_MS,
  FALLBACK_STATUSES,
  FALLBACK_THRESHOLD,
  MIN_RETRY_MS,
  WATCHDOG_MS,
  backoffDelay,
  parseRetryAfter,
} from './timing'

export type LiveStatus = 'paused' | 'connecting' | 'open' | 'fallback'

export interface LiveHandlers {
  onOpen(): void
  onText(text: string): void
  onEnd(end: LiveStreamEnd): void
}

export interface LiveTransport {
  /** Opens one attempt; returns the operation that closes it. */
  open(lastEventId: string | null, handlers: LiveHandlers): () => void
}

export interface LiveConnectionOptions {
  transport: LiveTransport
  onHints(hints: LiveHint[]): void
  onResync(): void
  timers?: Timers
  random?: () => number
  now?: () => number
}

const SILENT_END: LiveStreamEnd = { status: 0, retryAfter: null }

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch {
    return null
  }
}

export class LiveConnection {
  private status: LiveStatus = 'paused'
  private lastEventId: string | null = null
  private failures = 0
  private retryBase = BASE_DELAY_MS
  private attempt = 0
  private close: (() => void) | null = null
  private reconnectTimer: unknown = null
  private watchdogTimer: unknown = null
  private readonly listeners = new Set<() => void>()
  private readonly options: LiveConnectionOptions
  private readonly timers: Timers
  private readonly random: () => number
  private readonly now: () => number

  constructor(options: LiveConnectionOptions) {
    this.options = options
    this.timers = options.timers ?? pageTimers
    this.random = options.random ?? Math.random
    this.now = options.now ?? Date.now
  }

  get cursor(): string | null {
    return this.lastEventId
  }

  getStatus = (): LiveStatus => this.status

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    return () => {
      this.listeners.delete(listener)
    }
  }

  start(): void {
    if (this.status !== 'paused') return
    this.failures = 0
    this.run()
  }

  restart(): void {
    if (this.status === 'paused') return
    this.failures = 0
    this.run()
  }

  stop(): void {
    this.teardown()
    this.setStatus('paused')
  }

  private setStatus(next: LiveStatus): void {
    if (next === this.status) return
    this.status = next
    for (const listener of [...this.listeners]) listener()
  }

  private teardown(): void {
    this.attempt += 1
    if (this.reconnectTimer !== null) this.timers.clear(this.reconnectTimer)
    if (this.watchdogTimer !== null) this.timers.clear(this.watchdogTimer)
    this.reconnectTimer = null
    this.watchdogTimer = null
    const close = this.close
    this.close = null
    close?.()
  }

  private armWatchdog(attempt: number): void {
    if (this.watchdogTimer !== null) this.timers.clear(this.watchdogTimer)
    this.watchdogTimer = this.timers.set(() => {
      this.watchdogTimer = null
      this.ended(attempt, SILENT_END)
    }, WATCHDOG_MS)
  }

  private run(): void {
    this.teardown()
    const attempt = this.attempt
    const current = () => this.attempt === attempt
    const parser = new SseParser(this.lastEventId ?? '')
    if (this.failures < FALLBACK_THRESHOLD) this.setStatus('connecting')

    const close = this.options.transport.open(this.lastEventId, {
      onOpen: () => {
        if (current()) this.armWatchdog(attempt)
      },
      onText: (text) => {
        if (!current()) return
        this.armWatchdog(attempt)
        for (const event of parser.feed(text)) {
          // The id as of this event, so a chunk cut short by a teardown resumes after the last handled event.
          this.lastEventId = event.id || null
          this.handle(event)
          if (!current()) return
        }
        this.lastEventId = parser.lastEventId || null
        const retry = parser.retryMs
        if (retry !== null) this.retryBase = Math.max(MIN_RETRY_MS, retry)
        // A line or an event too long to hold: the stream is broken, so end it and reconnect with back-off.
        if (parser.overflowed) this.ended(attempt, SILENT_END)
      },
      onEnd: (end) => this.ended(attempt, end),
    })
    if (current()) this.close = close
    else close()
  }

  private handle(event: SseEvent): void {
    switch (event.event) {
      case 'ready': {
        const ready = parseJson(event.data)
        this.failures = 0
        this.setStatus('open')
        const resumed = ready !== null && typeof ready === 'object' && (ready as { resumed?: unknown }).resumed === true
        if (!resumed) this.options.onResync()
        break
      }
      case 'hints': {
        const hints = parseHints(event.data)
        if (hints.length > 0) this.options.onHints(hints)
        break
      }
      case 'reset':
        this.options.onResync()
        break
    }
  }

  private ended(attempt: number, end: LiveStreamEnd): void {
    if (this.attempt !== attempt) return
    this.teardown()
    this.failures += 1
    let delay: number
    if (FALLBACK_STATUSES.has(end.status)) {
      this.failures = Math.max(this.failures, FALLBACK_THRESHOLD)
      delay = FALLBACK_DELAY_MS
    } else {
      delay = backoffDelay(this.failures, this.retryBase, this.random())
      const wait = parseRetryAfter(end.retryAfter, this.now())
      if (wait !== undefined) delay = Math.max(delay, wait)
    }
    this.setStatus(this.failures >= FALLBACK_THRESHOLD ? 'fallback' : 'connecting')
    this.reconnectTimer = this.timers.set(() => {
      this.reconnectTimer = null
      this.run()
    }, delay)
  }
}
