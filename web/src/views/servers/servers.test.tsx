import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { toast } from 'sonner'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { QueryKeys } from '@/lib/query'
import type { Server, Settings } from '@/lib/types'
import { appError, installFakeBridge, removeFakeBridge, type CommandHandler } from '@/test/fake-bridge'
import { deferred, renderWithClient } from '@/test/render'
import { ServersView } from './ServersView'
import { connectAddress, displayName, emptyMessage, fillPercent, isFull, playersText, regionsOf, totals, visibleServers } from './servers'

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() } }))

afterEach(() => {
  removeFakeBridge()
  vi.mocked(toast.error).mockReset()
})

let nextId = 0
function server(extra: Partial<Server> & { players?: number; slots?: number; host?: string; map?: string; mapName?: string } = {}): Server {
  const { players, slots, host = '', map = '', mapName = '', ...rest } = extra
  nextId += 1
  const state = players === undefined ? null : { map, mapName, hostname: host, players, slots: slots ?? 24, bots: 0, locked: false, status: '' }
  return {
    id: '#' + nextId,
    serverId: 's' + nextId,
    alias: '',
    address: `10.0.0.${nextId}:27015`,
    region: '',
    countryId: '',
    live: state !== null,
    featured: false,
    tags: [],
    state,
    ...rest,
  }
}

describe('server rules', () => {
  it.each([
    ['the host name first', server({ alias: 'eu.example:27015', players: 1, host: 'Orvex #1' }), 'Orvex #1', 'eu.example:27015'],
    ['then the alias', server({ alias: 'eu.example:27015', players: 1 }), 'eu.example:27015', 'eu.example:27015'],
    ['then the address', server({ address: '1.2.3.4:27015' }), '1.2.3.4:27015', '1.2.3.4:27015'],
  ])('display name and connect address: %s', (_label, s, name, address) => {
    expect(displayName(s)).toBe(name)
    expect(connectAddress(s)).toBe(address)
  })

  it.each([
    ['live 0 of 0', server({ players: 0, slots: 0 }), true, '0/0'],
    ['18 of 24', server({ players: 18, slots: 24 }), false, '18/24'],
    ['24 of 24', server({ players: 24, slots: 24 }), true, '24/24'],
    ['no state', server(), false, 'offline'],
    ['not live but with a state', server({ players: 3, slots: 6, live: false }), false, '3/6'],
  ])('%s: full %s, players %s', (_label, s, full, text) => {
    expect(isFull(s)).toBe(full)
    expect(playersText(s)).toBe(text)
  })

  it('sorts regions by code units, totals live servers only, and bars at least 4 %', () => {
    const list = [
      server({ region: 'europe', players: 5, slots: 10 }),
      server({ region: 'Europe', players: 3, slots: 6, live: false }),
      server({ region: '' }),
      server({ region: 'Asia', players: 1, slots: 10 }),
    ]
    expect(regionsOf(list)).toEqual(['Asia', 'Europe', 'europe'])
    expect(totals(list)).toEqual({ players: 6, slots: 20 })
    expect([fillPercent({ players: 0, slots: 0 }), fillPercent({ players: 1, slots: 100 }), fillPercent({ players: 30, slots: 24 })]).toEqual([4, 4, 100])
  })

  it.each([
    ['everything, live and fullest first, ties in service order', 'all', '', ['c', 'a', 'b', 'd', 'e']],
    ['a map file name, any case and surrounding spaces', 'all', '  CP_PROC ', ['b']],
    ['a map display name', 'all', 'upward', ['a']],
    ['a region exactly', { region: 'EU' }, '', ['c', 'a']],
    ['favourites by alias or address', 'favorites', '', ['c', 'e']],
  ] as const)('%s', (_label, filter, search, expected) => {
    const list = [
      server({ alias: 'a', players: 5, map: 'pl_upward', mapName: 'Upward', region: 'EU' }),
      server({ alias: 'b', players: 5, map: 'cp_process', mapName: 'Process' }),
      server({ alias: 'c', players: 9, region: 'EU' }),
      server({ alias: 'd' }),
      server({ alias: '', address: 'e' }),
    ]
    const names = visibleServers(list, filter, search, new Set(['c', 'e'])).map(connectAddress)
    expect(names).toEqual(expected)
  })

  it.each([
    ['favorites', [server()], 'Star a server to add it to favorites and the tray menu.'],
    ['favorites', [], 'Star a server to add it to favorites and the tray menu.'],
    ['all', [], 'No servers are online right now.'],
    ['all', [server()], 'No servers match your search.'],
  ] as const)('empty table with %s over %d servers', (filter, list, text) => {
    expect(emptyMessage(filter, list)).toBe(text)
  })
})

const SETTINGS = { favorites: [{ address: 'na.example:27015', name: 'NA' }] } as Settings

function showView(handlers: Record<string, CommandHandler>) {
  const bridge = installFakeBridge({ get_settings: () => SETTINGS, ...handlers })
  const view = renderWithClient(<ServersView />)
  const calls = (cmd: string) => bridge.invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a)
  return { bridge, calls, client: view.client }
}

const row = (name: string) => screen.getByText(name).closest('tr')!

describe('ServersView', () => {
  const list = () => [
    server({ alias: 'na.example:27015', players: 6, slots: 6, host: 'Orvex NA', region: 'NA', featured: true }),
    server({ address: '10.9.9.9:27015', players: 2, slots: 24, host: 'Orvex EU', region: 'EU' }),
    server({ address: '10.8.8.8:27015', players: 4, slots: 24, live: false, host: 'Orvex Old', region: 'EU' }),
  ]

  it('counts servers and players, marks favourites and full servers, and connects by the connect address', async () => {
    const { calls } = showView({ list_servers: list, connect_server: () => null })
    await screen.findByText('Orvex NA')
    expect(screen.getByRole('heading', { level: 1 }).nextSibling?.textContent).toBe('2 servers online · 12 players')
    const na = row('Orvex NA')
    expect(within(na).getByRole('button', { name: 'Remove favorite' }).getAttribute('aria-pressed')).toBe('true')
    expect(within(na).getByText('Featured')).toBeTruthy()
    fireEvent.click(within(na).getByRole('button', { name: 'Full' }))
    await waitFor(() => expect(calls('connect_server')).toEqual([{ address: 'na.example:27015' }]))
    expect(within(row('Orvex Old')).getByRole('button', { name: 'Connect' }).getAttribute('aria-disabled')).toBe('true')
    expect(screen.getByRole('button', { name: /^All/ }).textContent).toBe('All8/30')

    fireEvent.click(screen.getByRole('button', { name: /^EU/ }))
    expect(screen.getAllByRole('row').slice(1).map((r) => r.querySelector('.font-semibold')?.textContent)).toEqual(['Orvex EU', 'Orvex Old'])
  })

  it('shows the error above the last list when a refresh fails', async () => {
    let fail = false
    const { client } = showView({ list_servers: () => (fail ? Promise.reject(appError('NETWORK', 'network error: down')) : list()) })
    await screen.findByText('Orvex NA')
    fail = true
    await act(() => client.invalidateQueries({ queryKey: QueryKeys.servers }))
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe("Couldn't load serversnetwork error: down"), { timeout: 6000 })
    expect(screen.getByText('Orvex NA')).toBeTruthy()
  })

  it('writes only the reply to the latest star press into the cached favourites', async () => {
    const first = deferred<unknown>()
    const second = deferred<unknown>()
    const replies = [first, second]
    const { calls, client } = showView({ list_servers: list, toggle_favorite: () => replies.shift()!.promise })
    const star = await waitFor(() => within(row('Orvex EU')).getByRole('button', { name: 'Add favorite' }))
    fireEvent.click(star)
    fireEvent.click(star)
    await waitFor(() => expect(calls('toggle_favorite')).toHaveLength(2))
    expect(calls('toggle_favorite')[0]).toEqual({ address: '10.9.9.9:27015', name: 'Orvex EU' })

    const before = SETTINGS.favorites
    await act(async () => second.resolve(before))
    await act(async () => first.resolve([...before, { address: '10.9.9.9:27015', name: 'Orvex EU' }]))
    expect(client.getQueryData<Settings>(QueryKeys.settings)?.favorites).toEqual(before)
    expect(within(row('Orvex EU')).getByRole('button', { name: 'Add favorite' })).toBeTruthy()
  })

  it('reads the favourites again when the latest press fails after an earlier reply was set aside', async () => {
    const first = deferred<unknown>()
    const second = deferred<unknown>()
    const replies = [first, second]
    const { calls } = showView({ list_servers: list, toggle_favorite: () => replies.shift()!.promise })
    const star = await waitFor(() => within(row('Orvex EU')).getByRole('button', { name: 'Add favorite' }))
    fireEvent.click(star)
    fireEvent.click(star)
    await waitFor(() => expect(calls('toggle_favorite')).toHaveLength(2))
    await act(async () => first.resolve([]))
    await act(async () => second.reject(appError('IO', 'cannot save settings')))
    await waitFor(() => expect(calls('get_settings')).toHaveLength(2))
    expect(toast.error).toHaveBeenCalledWith('cannot save settings')
  })
})
