import { useQuery } from '@tanstack/react-query'
import { act, render, waitFor } from '@testing-library/react'
import { useState } from 'react'
import { afterEach, describe, expect, it } from 'vitest'
import type { ContentProgress } from '@/lib/types'
import { appError, installFakeBridge, removeFakeBridge } from '@/test/fake-bridge'
import { deferred, renderHookWithClient, wrapperFor } from '@/test/render'
import { createQueryClient } from './client'
import { useNativeEvent } from './events'
import { ContentProgressStore, useContentProgress, useContentProgressFeed } from './progress'
import { customQuery, serversQuery } from './queries'

afterEach(() => {
  removeFakeBridge()
  ContentProgressStore.reset()
})

describe('query defaults', () => {
  it('does not retry the custom listing, and retries other reads once', async () => {
    const bridge = installFakeBridge({
      list_custom_entries: () => Promise.reject(appError('TF2_NOT_FOUND', 'not found')),
      list_servers: () => Promise.reject(appError('NETWORK', 'network error: down')),
    })
    const { result } = renderHookWithClient(() => ({ custom: useQuery(customQuery), servers: useQuery(serversQuery(30_000)) }))
    await waitFor(() => expect(result.current.custom.isError).toBe(true))
    await waitFor(() => expect(result.current.servers.isError).toBe(true), { timeout: 6000 })
    const count = (cmd: string) => bridge.invoke.mock.calls.filter(([c]) => c === cmd).length
    expect(count('list_custom_entries')).toBe(1)
    expect(count('list_servers')).toBe(2)
    expect(result.current.servers.error).toEqual(appError('NETWORK', 'network error: down'))
  })

  it('shares a fresh result between views instead of fetching again', async () => {
    const bridge = installFakeBridge({ list_servers: () => [] })
    const client = createQueryClient()
    const first = renderHookWithClient(() => useQuery(serversQuery(30_000)), client)
    await waitFor(() => expect(first.result.current.isSuccess).toBe(true))
    first.unmount()
    const second = renderHookWithClient(() => useQuery(serversQuery(30_000)), client)
    expect(second.result.current.data).toEqual([])
    expect(bridge.invoke.mock.calls.filter(([c]) => c === 'list_servers')).toHaveLength(1)
  })
})

describe('native events', () => {
  it('removes a subscription confirmed only after its view has gone', async () => {
    const confirm = deferred<number>()
    const bridge = installFakeBridge()
    const listen = bridge.invoke.getMockImplementation()!
    bridge.invoke.mockImplementation((cmd, args) => (cmd === 'plugin:event|listen' ? confirm.promise : listen(cmd, args)))
    const { unmount } = renderHookWithClient(() => useNativeEvent('custom://backup', () => {}))
    await waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('plugin:event|listen', expect.anything()))
    unmount()
    await act(async () => confirm.resolve(7))
    expect(bridge.invoke).toHaveBeenLastCalledWith('plugin:event|unlisten', { event: 'custom://backup', eventId: 7 })
  })

  it('feeds pack progress into the store, which redraws its readers', async () => {
    const bridge = installFakeBridge()
    function Reader() {
      useContentProgressFeed()
      const progress = useContentProgress()
      const [renders] = useState(() => ({ n: 0 }))
      renders.n += 1
      return <p>{[...progress.values()].map((p) => `${p.key}:${p.phase}:${p.bytesDone}`).join(' ')}</p>
    }
    const view = render(<Reader />, { wrapper: wrapperFor(createQueryClient()) })
    await waitFor(() => expect(bridge.listening()).toEqual(['content://progress']))
    const payload: ContentProgress = {
      key: 'core',
      phase: 'downloading',
      bytesDone: 1024,
      bytesTotal: 2048,
      filesDone: 1,
      filesTotal: 2,
      bytesPerSec: 512,
      message: null,
    }
    act(() => bridge.emit('content://progress', payload))
    expect(view.container.textContent).toBe('core:downloading:1024')
    view.unmount()
    expect(bridge.listening()).toEqual([])
  })
})
