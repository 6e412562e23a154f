import { useQuery } from '@tanstack/react-query'
import { act, waitFor } from '@testing-library/react'
import { useEffect } from 'react'
import { toast } from 'sonner'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { QueryKeys, contentQuery, settingsQuery } from '@/lib/query'
import type { ContentListing, PackStatusEntry, Settings } from '@/lib/types'
import { appError, installFakeBridge, removeFakeBridge, type FakeBridge } from '@/test/fake-bridge'
import { deferred, renderWithClient } from '@/test/render'
import { AutoUpdateOnStart } from './AutoUpdateOnStart'

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() } }))

const pack = (key: string, name: string, status: PackStatusEntry['status']): PackStatusEntry => ({
  key,
  name,
  description: '',
  remote: null,
  local: null,
  status,
  busy: false,
})

const listing = (packs: PackStatusEntry[], offlineReason: string | null = null): ContentListing => ({
  packs,
  tf2Found: true,
  offlineReason,
  freeSpace: null,
})

const settings = (autoUpdateContent: boolean) => ({ autoUpdateContent }) as Settings

let bridge: FakeBridge
const calls = (cmd: string) => bridge.invoke.mock.calls.filter(([c]) => c === cmd)
const log: string[] = []

beforeEach(() => {
  log.length = 0
  vi.mocked(toast.success).mockImplementation((text) => (log.push('success: ' + text), 1))
  vi.mocked(toast.error).mockImplementation((text) => (log.push('error: ' + text), 1))
})

afterEach(() => {
  removeFakeBridge()
  vi.mocked(toast.success).mockReset()
  vi.mocked(toast.error).mockReset()
})

describe('AutoUpdateOnStart', () => {
  it('updates outdated packs one after another, a failure not stopping the rest, then refreshes the list', async () => {
    const first = deferred<unknown>()
    const second = deferred<unknown>()
    bridge = installFakeBridge({
      get_settings: () => settings(true),
      list_content_packs: () => {
        log.push('list')
        return listing([pack('core', 'Orvex Core', 'outdated'), pack('maps', 'Orvex Maps', 'installed'), pack('mvm', 'Orvex MvM', 'outdated')])
      },
      install_content_pack: ({ key }) => (log.push('install ' + key), key === 'core' ? first.promise : second.promise),
    })
    renderWithClient(<AutoUpdateOnStart />)
    await waitFor(() => expect(log).toContain('install core'))
    expect(log).not.toContain('install mvm')

    await act(async () => first.reject(appError('IN_USE', 'orvex-core is in use')))
    await waitFor(() => expect(log).toContain('install mvm'))
    await act(async () => second.resolve({ key: 'mvm' }))
    await waitFor(() => expect(log.filter((l) => l === 'list')).toHaveLength(2))

    expect(log).toEqual([
      'list',
      'install core',
      "error: Couldn't update Orvex Core: orvex-core is in use",
      'install mvm',
      'success: Orvex MvM updated',
      'list',
    ])
    expect(calls('install_content_pack').map(([, args]) => args)).toEqual([{ key: 'core' }, { key: 'mvm' }])
  })

  it('stays silent about a cancelled update', async () => {
    bridge = installFakeBridge({
      get_settings: () => settings(true),
      list_content_packs: () => listing([pack('core', 'Orvex Core', 'outdated')]),
      install_content_pack: () => Promise.reject(appError('CANCELLED', 'operation cancelled')),
    })
    renderWithClient(<AutoUpdateOnStart />)
    await waitFor(() => expect(calls('list_content_packs')).toHaveLength(2))
    expect(log).toEqual([])
  })

  it('starts once, when auto-update is switched on or the list comes online later', async () => {
    let current = listing([pack('core', 'Orvex Core', 'outdated')], 'network error: offline')
    bridge = installFakeBridge({
      get_settings: () => settings(false),
      list_content_packs: () => current,
      install_content_pack: ({ key }) => (log.push('install ' + key), { key }),
    })
    // Drawn after the component, from the same cached results: once it has drawn a result,
    // the component's effect has run with that result too.
    const seen: unknown[] = []
    function Seen() {
      const settingsSeen = useQuery(settingsQuery).data
      const contentSeen = useQuery(contentQuery).data
      useEffect(() => {
        seen.push(settingsSeen, contentSeen)
      }, [settingsSeen, contentSeen])
      return null
    }
    const { client } = renderWithClient(
      <>
        <AutoUpdateOnStart />
        <Seen />
      </>,
    )
    await waitFor(() => expect(seen).toContainEqual(current))

    // Switched on while the list is offline: nothing to start from yet.
    act(() => client.setQueryData(QueryKeys.settings, settings(true)))
    await waitFor(() => expect(seen).toContainEqual(settings(true)))
    expect(log).toEqual([])

    // The list comes online: the outdated pack is updated, then the list read again.
    current = listing([pack('core', 'Orvex Core', 'outdated')])
    act(() => client.setQueryData(QueryKeys.content, current))
    await waitFor(() => expect(calls('list_content_packs')).toHaveLength(2))
    expect(log).toEqual(['install core', 'success: Orvex Core updated'])

    // A later list with more outdated packs starts nothing more.
    current = listing([pack('core', 'Orvex Core', 'outdated'), pack('mvm', 'Orvex MvM', 'outdated')])
    act(() => client.setQueryData(QueryKeys.content, current))
    await waitFor(() => expect(seen).toContainEqual(current))
    expect(log).toEqual(['install core', 'success: Orvex Core updated'])
  })
})
