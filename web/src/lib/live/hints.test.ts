import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { QueryKeys } from '@/lib/query/keys'
import { HintCoalescer, LiveHintTable, LiveTopics, parseHints, type HintTable } from './hints'

describe('parseHints', () => {
  it('knows the 23 topics', () => {
    expect(LiveTopics).toHaveLength(23)
  })

  it.each([
    ['known topics, with and without id', '{"hints":[{"topic":"me","id":"7"},{"topic":"servers"}]}', [{ id: '7', topic: 'me' }, { topic: 'servers' }]],
    ['an empty or non-text id is left out', '{"hints":[{"topic":"me","id":""},{"topic":"trades","id":5}]}', [{ topic: 'me' }, { topic: 'trades' }]],
    ['unknown topics and non-objects are dropped one by one', '{"hints":[{"topic":"weather"},null,3,"me",{"id":"1"},{"topic":"forum"}]}', [{ topic: 'forum' }]],
    ['hints that are no list', '{"hints":{"topic":"me"}}', []],
    ['no hints member', '{}', []],
    ['invalid JSON', '{"hints":[', []],
    ['JSON null', 'null', []],
  ])('%s', (_label, data, hints) => {
    expect(parseHints(data)).toEqual(hints)
  })
})

describe('HintCoalescer', () => {
  const applied: { at: number; keys: unknown[] }[] = []
  let coalescer: HintCoalescer<readonly string[]>

  beforeEach(() => {
    vi.useFakeTimers({ now: 100_000 })
    applied.length = 0
    coalescer = new HintCoalescer({
      apply: (keys) => applied.push({ at: Date.now() - 100_000, keys }),
      table: LiveHintTable,
      targetKey: (key) => JSON.stringify(key),
    })
  })
  afterEach(() => {
    coalescer.dispose()
    vi.useRealTimers()
  })

  it('refreshes the account and notifications on every "me" hint, at once', () => {
    coalescer.hints([{ topic: 'me' }])
    coalescer.hints([{ topic: 'me', id: 'a' }, { topic: 'me', id: 'b' }])
    expect(applied).toEqual([
      { at: 0, keys: [QueryKeys.account, QueryKeys.notifications] },
      { at: 0, keys: [QueryKeys.account, QueryKeys.notifications] },
    ])
  })

  it('calls nothing for topics without an entry', () => {
    coalescer.hints([{ topic: 'jackpot' }, { topic: 'admin-rcon', id: 'x' }])
    expect(applied).toEqual([])
  })

  it('refreshes the server list at most once per 5 s, with one trailing refresh', () => {
    coalescer.hints([{ topic: 'servers' }])
    vi.advanceTimersByTime(10_000)
    applied.length = 0
    coalescer.hints([{ topic: 'servers' }])
    vi.advanceTimersByTime(1000)
    coalescer.hints([{ topic: 'servers', id: 's1' }])
    vi.advanceTimersByTime(1000)
    coalescer.hints([{ topic: 'servers' }, { topic: 'me' }])
    vi.advanceTimersByTime(10_000)
    expect(applied).toEqual([
      { at: 10_000, keys: [QueryKeys.servers] },
      { at: 12_000, keys: [QueryKeys.account, QueryKeys.notifications] },
      { at: 15_000, keys: [QueryKeys.servers] },
    ])
  })

  it('a resync refreshes every target once, cancels a pending refresh and counts for the gap', () => {
    coalescer.hints([{ topic: 'servers' }])
    coalescer.hints([{ topic: 'servers' }])
    vi.advanceTimersByTime(2000)
    coalescer.all()
    vi.advanceTimersByTime(10_000)
    coalescer.hints([{ topic: 'servers' }])
    expect(applied).toEqual([
      { at: 0, keys: [QueryKeys.servers] },
      { at: 2000, keys: [QueryKeys.servers, QueryKeys.account, QueryKeys.notifications] },
      { at: 12_000, keys: [QueryKeys.servers] },
    ])
  })

  it('emits keys once per batch and asks targets per id', () => {
    const targets = vi.fn((id?: string) => [['trades', id ?? 'all'], ['shared']])
    const table: HintTable<string[]> = { trades: { targets } }
    const got: unknown[] = []
    const c = new HintCoalescer({ apply: (keys) => got.push(keys), table, targetKey: (k) => JSON.stringify(k) })
    c.hints([{ topic: 'trades', id: '1' }, { topic: 'trades', id: '2' }, { topic: 'trades', id: '1' }])
    c.hints([{ topic: 'trades', id: '1' }, { topic: 'trades' }])
    expect(got).toEqual([
      [['trades', '1'], ['shared'], ['trades', '2']],
      [['trades', 'all'], ['shared']],
    ])
  })
})
