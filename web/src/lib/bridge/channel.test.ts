import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, removeFakeBridge } from '@/test/fake-bridge'
import { Channel } from './ipc'

afterEach(() => {
  removeFakeBridge()
  vi.unstubAllGlobals()
})

describe('Channel', () => {
  it.each([
    [[0, 1, 2], [0, 1, 2]],
    [[0, 2, 1], [0, 1, 2]],
    [[2, 1, 0], [0, 1, 2]],
    [[1, 0, 0, 1, 2], [0, 1, 2]],
    [[0, 3, 1], [0, 1]],
  ])('frames arriving as %j are handed over as %j', (arrival, delivered) => {
    const got: number[] = []
    const channel = new Channel<number>((n) => got.push(n))
    for (const index of arrival) channel.deliver(index, index)
    expect(got).toEqual(delivered)
  })

  it('keeps delivering after a handler throws, and surfaces the error afterwards', () => {
    // jsdom lacks window.reportError, which browsers use to surface such errors.
    const surfaced = vi.fn()
    vi.stubGlobal('reportError', surfaced)
    const got: number[] = []
    const boom = new Error('handler failed')
    const channel = new Channel<number>((n) => {
      got.push(n)
      if (n === 1) throw boom
    })
    channel.deliver(0, 0)
    channel.deliver(2, 2)
    channel.deliver(1, 1)
    expect(got).toEqual([0, 1, 2])
    expect(surfaced).toHaveBeenCalledExactlyOnceWith(boom)
  })

  it('receives frames the shell delivers, each on its own channel, until closed', () => {
    const bridge = installFakeBridge()
    const a: unknown[] = []
    const b: unknown[] = []
    const first = new Channel((m) => a.push(m))
    const second = new Channel((m) => b.push(m))
    bridge.frame(first.id, 1, { kind: 'text', text: 'x' })
    bridge.frame(second.id, 0, { kind: 'open' })
    bridge.frame(first.id, 0, { kind: 'open' })
    expect(a).toEqual([{ kind: 'open' }, { kind: 'text', text: 'x' }])
    expect(b).toEqual([{ kind: 'open' }])
    first.close()
    bridge.frame(first.id, 2, { kind: 'text', text: 'late' })
    expect(a).toHaveLength(2)
  })
})
