// The stream's hints name what changed on the service; the coalescer turns
// them into refreshes of cached results, at most once per gap for topics
// that change often.
import { QueryKeys, type QueryKey } from '@/lib/query/keys'
import { SERVERS_HINT_GAP_MS } from './timing'

export const LiveTopics = [
  'servers',
  'coinflips',
  'jackpot',
  'giveaways',
  'lottery',
  'safe',
  'activity',
  'social',
  'forum',
  'events',
  'challenge-boards',
  'me',
  'trades',
  'orders',
  'contracts',
  'challenges',
  'key-order',
  'admin-activity',
  'admin-orders',
  'admin-key-payments',
  'admin-game-sync',
  'admin-seeds',
  'admin-rcon',
] as const

export type LiveTopic = (typeof LiveTopics)[number]

const TOPICS: ReadonlySet<string> = new Set(LiveTopics)

export interface LiveHint {
  topic: LiveTopic
  id?: string
}

export interface HintEntry<K> {
  minGapMs?: number
  targets(id?: string): K[]
}

export type HintTable<K> = Partial<Record<LiveTopic, HintEntry<K>>>

export const LiveHintTable: HintTable<QueryKey> = {
  me: { targets: () => [QueryKeys.account, QueryKeys.notifications] },
  servers: { minGapMs: SERVERS_HINT_GAP_MS, targets: () => [QueryKeys.servers] },
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch {
    return null
  }
}

export function parseHints(data: string): LiveHint[] {
  const parsed = parseJson(data)
  const list = parsed !== null && typeof parsed === 'object' ? (parsed as { hints?: unknown }).hints : undefined
  if (!Array.isArray(list)) return []
  const hints: LiveHint[] = []
  for (const item of list) {
    if (item === null || typeof item !== 'object') continue
    const { topic, id } = item as { topic?: unknown; id?: unknown }
    if (typeof topic !== 'string' || !TOPICS.has(topic)) continue
    hints.push(typeof id === 'string' && id.length > 0 ? { id, topic: topic as LiveTopic } : { topic: topic as LiveTopic })
  }
  return hints
}

export interface Timers {
  set(callback: () => void, ms: number): unknown
  clear(handle: unknown): void
}

export const pageTimers: Timers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

/** Every id of a topic, or a set of them. */
type Selection = 'all' | Set<string>

function addId(selection: Selection | undefined, id: string | undefined): Selection {
  if (id === undefined || selection === 'all') return 'all'
  const set = selection ?? new Set<string>()
  set.add(id)
  return set
}

function targetsOf<K>(entry: HintEntry<K>, selection: Selection): K[] {
  return selection === 'all' ? entry.targets() : [...selection].flatMap((id) => entry.targets(id))
}

export interface HintCoalescerOptions<K> {
  apply(keys: K[]): void
  table: HintTable<K>
  targetKey(key: K): string
  now?: () => number
  timers?: Timers
}

export class HintCoalescer<K> {
  private readonly options: HintCoalescerOptions<K>
  private readonly now: () => number
  private readonly timers: Timers
  private readonly lastApplied = new Map<LiveTopic, number>()
  private readonly pending = new Map<LiveTopic, Selection>()
  private readonly pendingTimers = new Map<LiveTopic, unknown>()

  constructor(options: HintCoalescerOptions<K>) {
    this.options = options
    this.now = options.now ?? Date.now
    this.timers = options.timers ?? pageTimers
  }

  hints(list: readonly LiveHint[]): void {
    const batch = new Map<LiveTopic, Selection>()
    const now = this.now()
    for (const hint of list) {
      const entry = this.options.table[hint.topic]
      if (!entry) continue
      const gap = entry.minGapMs ?? 0
      const last = this.lastApplied.get(hint.topic)
      const timerPending = this.pendingTimers.has(hint.topic)
      const immediate = gap <= 0 || (!timerPending && (last === undefined || now - last >= gap))
      if (immediate) {
        batch.set(hint.topic, addId(batch.get(hint.topic), hint.id))
        continue
      }
      this.pending.set(hint.topic, addId(this.pending.get(hint.topic), hint.id))
      if (!timerPending) {
        const topic = hint.topic
        const wait = gap - (now - (last ?? now))
        this.pendingTimers.set(
          topic,
          this.timers.set(() => this.fire(topic), wait),
        )
      }
    }
    const keys: K[] = []
    for (const [topic, selection] of batch) {
      this.lastApplied.set(topic, now)
      keys.push(...targetsOf(this.options.table[topic]!, selection))
    }
    this.emit(keys)
  }

  /** A full resync: every topic's targets at once, cancelling what was waiting. */
  all(): void {
    this.dispose()
    const now = this.now()
    const keys: K[] = []
    for (const topic of LiveTopics) {
      const entry = this.options.table[topic]
      if (!entry) continue
      this.lastApplied.set(topic, now)
      keys.push(...entry.targets())
    }
    this.emit(keys)
  }

  dispose(): void {
    for (const handle of this.pendingTimers.values()) this.timers.clear(handle)
    this.pendingTimers.clear()
    this.pending.clear()
  }

  private fire(topic: LiveTopic): void {
    this.pendingTimers.delete(topic)
    const selection = this.pending.get(topic)
    this.pending.delete(topic)
    const entry = this.options.table[topic]
    if (!entry || !selection) return
    this.lastApplied.set(topic, this.now())
    this.emit(targetsOf(entry, selection))
  }

  private emit(keys: K[]): void {
    const seen = new Set<string>()
    const unique = keys.filter((key) => {
      const text = this.options.targetKey(key)
      if (seen.has(text)) return false
      seen.add(text)
      return true
    })
    if (unique.length > 0) this.options.apply(unique)
  }
}
