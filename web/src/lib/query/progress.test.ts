import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ContentPhase, ContentProgress } from '@/lib/types'
import { ContentProgressStore, applyContentProgress, clearContentProgress, isActivePhase } from './progress'

const payload = (key: string, phase: ContentPhase): ContentProgress => ({
  key,
  phase,
  bytesDone: 0,
  bytesTotal: 0,
  filesDone: 0,
  filesTotal: 0,
  bytesPerSec: 0,
  message: null,
})

afterEach(() => ContentProgressStore.reset())

describe('ContentProgressStore', () => {
  it.each([
    ['fetching', true],
    ['downloading', true],
    ['installing', true],
    ['done', false],
    ['cancelled', false],
    ['failed', false],
    [undefined, false],
  ] as const)('phase %s is active: %s', (phase, active) => {
    expect(isActivePhase(phase)).toBe(active)
  })

  it('keeps the last payload per pack in a new map on every change, telling listeners', () => {
    const listener = vi.fn()
    const off = ContentProgressStore.subscribe(listener)
    const before = ContentProgressStore.get()
    applyContentProgress(payload('core', 'fetching'))
    applyContentProgress(payload('mvm', 'downloading'))
    applyContentProgress(payload('core', 'downloading'))
    const after = ContentProgressStore.get()
    expect(after).not.toBe(before)
    expect([...after.values()].map((p) => [p.key, p.phase])).toEqual([
      ['core', 'downloading'],
      ['mvm', 'downloading'],
    ])
    expect(listener).toHaveBeenCalledTimes(3)
    off()
    applyContentProgress(payload('core', 'done'))
    expect(listener).toHaveBeenCalledTimes(3)
  })

  it.each([
    ['an active entry is removed', 'downloading', false],
    ['a cancelled entry stays', 'cancelled', true],
    ['a failed entry stays', 'failed', true],
    ['a finished entry stays', 'done', true],
  ] as const)('clearing: %s', (_label, phase, kept) => {
    applyContentProgress(payload('core', phase))
    applyContentProgress(payload('mvm', 'downloading'))
    const snapshot = ContentProgressStore.get()
    clearContentProgress('core')
    expect(ContentProgressStore.get().has('core')).toBe(kept)
    expect(ContentProgressStore.get().get('mvm')?.phase).toBe('downloading')
    expect(ContentProgressStore.get() === snapshot).toBe(kept)
  })

  it('clearing a pack without an entry changes nothing', () => {
    const snapshot = ContentProgressStore.get()
    clearContentProgress('maps')
    expect(ContentProgressStore.get()).toBe(snapshot)
  })
})
