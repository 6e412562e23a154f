import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { toast } from 'sonner'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { QueryKeys } from '@/lib/query'
import type { Account, Notification } from '@/lib/types'
import { appError, installFakeBridge, removeFakeBridge, type CommandHandler } from '@/test/fake-bridge'
import { deferred, renderWithClient } from '@/test/render'
import { AccountView, accountScreen, balanceValue, initials } from './AccountView'

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() } }))

afterEach(() => {
  removeFakeBridge()
  vi.mocked(toast.success).mockReset()
})

const account = (extra: Partial<Account> = {}, user: Partial<Account['user']> = {}): Account => ({
  user: { id: 'u1', name: 'Sample Player', image: null, role: 'user', steamId: '76561198000000001', ...user },
  balances: { credits: 125050, gems: 1200, luckycoins: null, tokens: 3 },
  unreadNotifications: 2,
  plus: false,
  level: 1,
  ...extra,
})

const note = (id: string, title: string): Notification => ({
  id,
  title,
  message: '<b>not markup</b>',
  category: 'social',
  createdAt: new Date(Date.now() - 7200_000).toISOString(),
  read: false,
})

describe('account rules', () => {
  it.each([
    [{ isPending: true, isError: false, data: undefined }, 'loading'],
    [{ isPending: false, isError: true, data: undefined }, 'unreachable'],
    [{ isPending: false, isError: false, data: null }, 'signedOut'],
    [{ isPending: false, isError: true, data: null }, 'signedOut'],
    [{ isPending: false, isError: true, data: account() }, 'signedIn'],
  ] as const)('%j shows %s', (query, screenName) => {
    expect(accountScreen(query)).toBe(screenName)
  })

  it.each([
    ['Sample Player', 'SA'],
    ['x', 'X'],
    ['émile', 'ÉM'],
  ])('initials of %s are %s', (name, text) => expect(initials(name)).toBe(text))

  it.each([
    [{ gems: 5 }, 'credits', 0],
    [{ credits: null }, 'credits', 0],
    [{ credits: 7 }, 'credits', 7],
    [null, 'tokens', 0],
  ])('balance %j of %s is %d', (balances, name, value) => {
    expect(balanceValue(balances as Account['balances'], name)).toBe(value)
  })
})

function showView(handlers: Record<string, CommandHandler>) {
  const bridge = installFakeBridge(handlers)
  const view = renderWithClient(<AccountView />)
  const calls = (cmd: string) => bridge.invoke.mock.calls.filter(([c]) => c === cmd)
  return { bridge, calls, client: view.client }
}

const tile = (label: string) => screen.getByText(label).previousSibling?.textContent

describe('AccountView', () => {
  it('shows the signed-in player with initials, balances and notifications as plain text', async () => {
    showView({ get_account: () => account({ plus: true }, { role: 'admin' }), get_notifications: () => [note('n1', 'Giveaway won')] })
    await screen.findByText('Sample Player')
    expect(screen.getByText('SA')).toBeTruthy()
    expect(screen.getByText('Orvex+')).toBeTruthy()
    expect(screen.getByText('admin')).toBeTruthy()
    expect(['Credits', 'Gems', 'Lucky coins', 'Tokens'].map(tile)).toEqual(['1,250.50', '1,200', '0', '3'])
    const item = (await screen.findByText('Giveaway won')).closest('li')!
    expect(item.textContent).toBe('Giveaway won<b>not markup</b>2h ago')
    expect(item.querySelector('b')).toBeNull()
    expect(screen.getByRole('heading', { name: /Unread notifications/ }).textContent).toBe('Unread notifications2')
  })

  it('keeps the account and old notifications when refetches fail, with a retryable error item', async () => {
    let fail = false
    const { client, calls } = showView({
      get_account: () => (fail ? Promise.reject(appError('NETWORK', 'network error: down')) : account()),
      get_notifications: () => (fail ? Promise.reject(appError('JSON', 'missing field `id`')) : [note('n1', 'New like')]),
    })
    await screen.findByText('New like')
    expect(screen.queryByText('user')).toBeNull()
    fail = true
    await act(() => client.invalidateQueries({ queryKey: QueryKeys.account }))
    await act(() => client.invalidateQueries({ queryKey: QueryKeys.notifications }))
    const error = await screen.findByRole('alert', {}, { timeout: 6000 })
    expect(error.textContent).toBe("Couldn't load notifications: missing field `id`Try again")
    expect(screen.getByText('New like')).toBeTruthy()
    expect(screen.getByText('Sample Player')).toBeTruthy()
    fail = false
    fireEvent.click(within(error).getByRole('button', { name: 'Try again' }))
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull())
    expect(calls('get_notifications').length).toBeGreaterThanOrEqual(4)
  })

  it('says "all caught up" for no notifications, and keeps its Sign out enabled while signing out', async () => {
    const reply = deferred<unknown>()
    showView({ get_account: () => account(), get_notifications: () => [], sign_out: () => reply.promise })
    await screen.findByText("You're all caught up.")
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }))
    expect(screen.getByRole('button', { name: 'Sign out' }).getAttribute('aria-disabled')).toBeNull()
    reply.resolve(null)
  })

  it('offers Retry and Sign out while the service is unreachable', async () => {
    const reply = deferred<unknown>()
    const { calls } = showView({ get_account: () => Promise.reject(appError('NETWORK', 'network error: timed out')), sign_out: () => reply.promise })
    const alert = await screen.findByRole('alert', {}, { timeout: 6000 })
    expect(alert.textContent).toBe("Can't reach OrvexYour session is kept. Retry once Orvex is reachable again.network error: timed out")
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }))
    await waitFor(() => expect(screen.getByRole('button', { name: 'Sign out' }).getAttribute('aria-disabled')).toBe('true'))
    reply.resolve(null)
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }))
    await waitFor(() => expect(calls('get_account').length).toBeGreaterThanOrEqual(3))
  })

  it('signs in through the browser and shows the account once "auth://changed" arrives', async () => {
    let signedIn = false
    const { bridge } = showView({
      get_account: () => (signedIn ? account() : null),
      get_notifications: () => [],
      start_sign_in: () => null,
    })
    await screen.findByText('Sign in with Steam')
    expect(screen.getByText(/^Opens /).textContent).toBe(
      'Opens orvex.tf in your browser. Your session is stored in the system keychain, never in plain files.',
    )
    fireEvent.click(screen.getByRole('button', { name: 'Sign in through Steam' }))
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Continue in your browser. You'll be brought back here."))
    await waitFor(() => expect(bridge.listening()).toContain('auth://changed'))
    signedIn = true
    act(() => bridge.emit('auth://changed', true))
    expect(await screen.findByText('Sample Player')).toBeTruthy()
  })
})
