import { QueryClientProvider, useQuery } from '@tanstack/react-query'
import { act, render, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createQueryClient, QueryKeys } from '@/lib/query'
import { installFakeBridge, removeFakeBridge } from '@/test/fake-bridge'
import { deferred } from '@/test/render'
import { createLiveParts, createLiveTransport, useLiveConnection, useLivePollInterval, useLiveStatus, type LiveParts } from './index'

afterEach(() => {
  removeFakeBridge()
  setVisibility('visible')
})

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, 'visibilityState', { value: state, configurable: true })
  document.dispatchEvent(new Event('visibilitychange'))
}

/** A bridge whose streams stay open until the test ends them. */
function streamingBridge() {
  const streams: { args: Record<string, unknown>; end: (value: unknown) => void }[] = []
  const bridge = installFakeBridge({
    live_stream: (args) => {
      const reply = deferred<unknown>()
      streams.push({ args, end: reply.resolve })
      return reply.promise
    },
    live_close: () => null,
    get_account: () => null,
    list_servers: () => [],
  })
  const calls = (cmd: string) => bridge.invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a)
  const channelOf = (i: number) => (streams[i].args.onFrame as { __channel__: number }).__channel__
  return { bridge, streams, calls, channelOf }
}

describe('createLiveTransport', () => {
  it('streams frames to the attempt, hands over the end, and drops everything after close', async () => {
    const { bridge, streams, calls, channelOf } = streamingBridge()
    const transport = createLiveTransport()
    const seen: unknown[] = []
    const handlers = {
      onOpen: () => seen.push('open'),
      onText: (t: string) => seen.push(t),
      onEnd: (e: unknown) => seen.push(e),
    }
    transport.open(null, handlers)
    const close = transport.open('42', handlers)
    await waitFor(() => expect(streams).toHaveLength(2))
    const [first, second] = calls('live_stream') as { id: number; lastEventId: unknown }[]
    expect(second).toMatchObject({ id: first.id + 1, lastEventId: '42' })
    expect(first.lastEventId).toBeNull()

    bridge.frame(channelOf(0), 1, { kind: 'text', text: 'data: a\n' })
    bridge.frame(channelOf(0), 0, { kind: 'open' })
    streams[0].end({ status: 503, retryAfter: '30' })
    await waitFor(() => expect(seen).toEqual(['open', 'data: a\n', { status: 503, retryAfter: '30' }]))

    close()
    close()
    bridge.frame(channelOf(1), 0, { kind: 'open' })
    streams[1].end({ status: 200, retryAfter: null })
    await waitFor(() => expect(calls('live_close')).toEqual([{ id: second.id }]))
    expect(seen).toHaveLength(3)
  })

  it.each([
    ['a refused call', () => Promise.reject('Command live_stream not allowed by ACL')],
    ['a malformed reply', () => ({ status: 'x' })],
  ])('ends with status 0 after %s', async (_label, reply) => {
    installFakeBridge({ live_stream: reply })
    const onEnd = vi.fn()
    createLiveTransport().open(null, { onOpen: () => {}, onText: () => {}, onEnd })
    await waitFor(() => expect(onEnd).toHaveBeenCalledWith({ status: 0, retryAfter: null }))
  })

  it('never reaches the browser preview', async () => {
    const onEnd = vi.fn()
    createLiveTransport().open(null, { onOpen: () => {}, onText: () => {}, onEnd })
    await waitFor(() => expect(onEnd).toHaveBeenCalledWith({ status: 0, retryAfter: null }))
  })
})

function Frame({ parts }: { parts: LiveParts }) {
  useLiveConnection(parts)
  const status = useLiveStatus(parts.connection)
  const interval = useLivePollInterval(30_000, parts.connection)
  useQuery({ queryKey: QueryKeys.account, queryFn: () => window.__ORVEX_IPC__!.invoke('get_account', {}) })
  useQuery({ queryKey: QueryKeys.servers, queryFn: () => window.__ORVEX_IPC__!.invoke('list_servers', {}) })
  return <p data-testid="live">{status + ' ' + interval}</p>
}

function mount(parts: LiveParts) {
  const view = render(
    <QueryClientProvider client={createQueryClient()}>
      <Frame parts={parts} />
    </QueryClientProvider>,
  )
  return { ...view, shown: () => view.getByTestId('live').textContent }
}

describe('useLiveConnection', () => {
  it('does nothing without the desktop bridge', () => {
    const parts = createLiveParts()
    const view = mount(parts)
    expect(view.shown()).toBe('paused 30000')
    view.unmount()
  })

  it('follows the stream, refreshes on hints, slows polling while open, and stops when the frame goes', async () => {
    const { bridge, streams, calls, channelOf } = streamingBridge()
    const parts = createLiveParts()
    const view = mount(parts)
    await waitFor(() => expect(streams).toHaveLength(1))
    await waitFor(() => expect(bridge.listening()).toContain('auth://changed'))
    expect(view.shown()).toBe('connecting 30000')

    const before = calls('get_account').length
    act(() => {
      bridge.frame(channelOf(0), 0, { kind: 'open' })
      bridge.frame(channelOf(0), 1, { kind: 'text', text: 'id: 3\nevent: ready\ndata: {"resumed":true}\n\nevent: hints\ndata: {"hints":[{"topic":"me"}]}\n\n' })
    })
    expect(view.shown()).toBe('open 300000')
    await waitFor(() => expect(calls('get_account').length).toBe(before + 1))

    act(() => bridge.emit('auth://changed', true))
    await waitFor(() => expect(streams).toHaveLength(2))
    expect(streams[1].args.lastEventId).toBe('3')
    expect(calls('live_close')).toHaveLength(1)

    view.unmount()
    await waitFor(() => expect(calls('live_close')).toHaveLength(2))
    expect(parts.connection.getStatus()).toBe('paused')
    expect(bridge.listening()).not.toContain('auth://changed')
  })

  it('pauses while the page is hidden and starts again when it is shown', async () => {
    const { streams, calls } = streamingBridge()
    const parts = createLiveParts()
    const view = mount(parts)
    await waitFor(() => expect(streams).toHaveLength(1))
    act(() => setVisibility('hidden'))
    expect(view.shown()).toBe('paused 30000')
    await waitFor(() => expect(calls('live_close')).toHaveLength(1))
    act(() => setVisibility('visible'))
    await waitFor(() => expect(streams).toHaveLength(2))
    expect(view.shown()).toBe('connecting 30000')
    view.unmount()
  })

  it('ends a subscription confirmed only after the frame has gone', async () => {
    const { bridge } = streamingBridge()
    const confirm = deferred<number>()
    const invoke = bridge.invoke.getMockImplementation()!
    bridge.invoke.mockImplementation((cmd, args) => (cmd === 'plugin:event|listen' ? confirm.promise : invoke(cmd, args)))
    const view = mount(createLiveParts())
    view.unmount()
    await act(async () => confirm.resolve(55))
    expect(bridge.invoke).toHaveBeenLastCalledWith('plugin:event|unlisten', { event: 'auth://changed', eventId: 55 })
  })
})
