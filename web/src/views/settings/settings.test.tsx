import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { toast } from 'sonner'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { AppInfo, GameDetection, Settings, UpdateStatus } from '@/lib/types'
import { appError, installFakeBridge, removeFakeBridge, type CommandHandler } from '@/test/fake-bridge'
import { deferred, renderWithClient } from '@/test/render'
import { SettingsView } from './SettingsView'
import { readConcurrency, updateStatusText } from './settings'

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() } }))

afterEach(() => {
  removeFakeBridge()
  vi.mocked(toast.success).mockReset()
  vi.mocked(toast.error).mockReset()
})

const MiB = 1024 * 1024

describe('readConcurrency', () => {
  it.each([
    ['0', 1],
    ['-5', 1],
    ['99', 16],
    ['8x', 8],
    ['3.7', 3],
    [' +12', 12],
    ['', 4],
    ['abc', 4],
    ['4', 4],
  ])('%j commits %d over a stored 4', (typed, value) => {
    expect(readConcurrency(typed, 4)).toBe(value)
  })
})

describe('updateStatusText', () => {
  const info: AppInfo = { version: '0.1.1', platform: 'linux', arch: 'x86_64', logDir: null, updaterConfigured: true }
  const status = (phase: UpdateStatus['phase'], extra: Partial<UpdateStatus> = {}): UpdateStatus => ({ configured: true, currentVersion: '0.1.0', phase, ...extra })
  it.each([
    ['nothing known yet', undefined, undefined, 'Version … ·'],
    ['only the app info', undefined, info, 'Version 0.1.1 · linux x86_64'],
    ['not configured', { ...status('idle'), configured: false }, info, 'Updates are not configured for this build'],
    ['idle', status('idle'), info, 'Version 0.1.0 · Updates download in the background'],
    ['checking', status('checking'), info, 'Version 0.1.0 · Checking for updates…'],
    ['up to date', status('upToDate'), info, "Version 0.1.0 · You're on the latest version"],
    ['downloading with a total', status('downloading', { version: '0.1.1', downloaded: 18 * MiB, total: 42 * MiB }), info, 'Downloading version 0.1.1 in the background · 42%'],
    ['downloading past the total', status('downloading', { version: '0.1.1', downloaded: 50, total: 42 }), info, 'Downloading version 0.1.1 in the background · 100%'],
    ['downloading without a total', status('downloading', { version: '0.1.1', downloaded: 1536, total: null }), info, 'Downloading version 0.1.1 in the background · 1.5 KB'],
    ['ready', status('ready', { version: '0.2.0' }), info, 'Version 0.2.0 is downloaded. Restart to finish updating.'],
    ['error', status('error', { message: 'updater: bad signature' }), info, "Version 0.1.0 · Couldn't check for updates: updater: bad signature"],
  ])('%s', (_label, s, i, text) => {
    expect(updateStatusText(s, i)).toBe(text)
  })
})

const SETTINGS: Settings = {
  tf2Path: null,
  launchOptions: '-novid',
  concurrency: 4,
  autoUpdateContent: false,
  closeToTray: true,
  siteUrl: 'https://orvex.example',
  favorites: [],
}

const DETECTION: GameDetection = {
  steamRoots: ['/home/p/.steam/steam'],
  libraries: [{ path: '/home/p/.steam/steam', hasTf2: true }],
  candidates: [],
  install: { gameDir: '/games/tf2', tfDir: '/games/tf2/tf', customDir: '/games/tf2/tf/custom', patchVersion: null, source: 'auto' },
  error: null,
  platform: 'linux',
}

function showView(handlers: Record<string, CommandHandler> = {}) {
  let stored = { ...SETTINGS }
  const bridge = installFakeBridge({
    get_settings: () => stored,
    update_settings: ({ patch }) => (stored = { ...stored, ...(patch as Partial<Settings>) }),
    detect_game: () => DETECTION,
    app_info: () => ({ version: '0.1.1', platform: 'linux', arch: 'x86_64', logDir: '/home/p/.local/share/tf.orvex.desktop/logs', updaterConfigured: false }),
    update_status: () => ({ configured: true, currentVersion: '0.1.1', phase: 'idle' }),
    ...handlers,
  })
  renderWithClient(<SettingsView />)
  const patches = () => bridge.invoke.mock.calls.filter(([c]) => c === 'update_settings').map(([, a]) => a.patch)
  return { bridge, patches, store: (next: Partial<Settings>) => (stored = { ...stored, ...next }) }
}

const concurrencyBox = () => screen.getByRole('spinbutton', { name: 'Download concurrency' }) as HTMLInputElement

describe('SettingsView', () => {
  it('before any result: nothing to edit, detection pending, no update check', () => {
    installFakeBridge({})
    renderWithClient(<SettingsView />)
    expect(concurrencyBox().disabled).toBe(true)
    expect(screen.getByRole('button', { name: 'Save' }).getAttribute('aria-disabled')).toBe('true')
    expect(screen.getByText('Detecting…')).toBeTruthy()
    expect(screen.getByText('Not found')).toBeTruthy()
    expect(screen.getByTestId('update-status').textContent).toBe('Version … ·')
    expect(screen.getByRole('button', { name: 'Check for updates' }).getAttribute('aria-disabled')).toBe('true')
    expect(screen.getByRole('switch', { name: 'Auto-update content' }).getAttribute('aria-checked')).toBe('false')
  })

  it('commits the typed concurrency clamped, on leaving the box or on Enter, and only when it changed', async () => {
    const { patches } = showView()
    await waitFor(() => expect(concurrencyBox().value).toBe('4'))
    const box = concurrencyBox()
    fireEvent.change(box, { target: { value: '99' } })
    fireEvent.blur(box)
    await waitFor(() => expect(patches()).toEqual([{ concurrency: 16 }]))
    await waitFor(() => expect(concurrencyBox().value).toBe('16'))
    fireEvent.change(box, { target: { value: '16' } })
    fireEvent.keyDown(box, { key: 'Enter' })
    fireEvent.change(box, { target: { value: '' } })
    fireEvent.blur(box)
    expect(box.value).toBe('16')
    fireEvent.change(box, { target: { value: '0' } })
    fireEvent.keyDown(box, { key: 'Enter' })
    await waitFor(() => expect(patches()).toEqual([{ concurrency: 16 }, { concurrency: 1 }]))
  })

  it('flips a switch only when the saved settings have been fetched again', async () => {
    const refetched = deferred<void>()
    let calls = 0
    const { store } = showView({
      get_settings: async () => {
        calls += 1
        if (calls > 1) await refetched.promise
        return { ...SETTINGS, autoUpdateContent: calls > 1 }
      },
      update_settings: () => store({ autoUpdateContent: true }),
    })
    const toggle = await screen.findByRole('switch', { name: 'Auto-update content' })
    await waitFor(() => expect(calls).toBe(1))
    fireEvent.click(toggle)
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Settings saved'))
    expect(toggle.getAttribute('aria-checked')).toBe('false')
    await act(async () => refetched.resolve())
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('true'))
  })

  it('saves launch options untrimmed and keeps the typed text when they are refused', async () => {
    const { patches } = showView({ update_settings: () => Promise.reject(appError('INVALID', 'invalid input: launch options contain control characters')) })
    const box = (await screen.findByDisplayValue('-novid')) as HTMLInputElement
    const save = screen.getByRole('button', { name: 'Save' })
    expect(save.getAttribute('aria-disabled')).toBe('true')
    fireEvent.change(box, { target: { value: ' -high\t' } })
    fireEvent.click(save)
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('invalid input: launch options contain control characters'))
    expect(patches()).toEqual([{ launchOptions: ' -high\t' }])
    await waitFor(() => expect(box.value).toBe(' -high\t'))
  })

  it('picks a TF2 folder, shows the Steam line, and goes back to auto-detection', async () => {
    const { patches } = showView({ 'plugin:dialog|open': () => '/games/other' })
    expect((await screen.findByTestId('steam-line')).textContent).toBe('Steam: /home/p/.steam/steam · 1 libraries')
    expect(screen.getByText('Detected')).toBeTruthy()
    expect(screen.queryByRole('button', { name: 'Use auto-detection' })).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Choose…' }))
    await waitFor(() => expect(patches()).toEqual([{ tf2Path: '/games/other' }]))
    fireEvent.click(await screen.findByRole('button', { name: 'Use auto-detection' }))
    await waitFor(() => expect(patches()).toEqual([{ tf2Path: '/games/other' }, { tf2Path: null }]))
  })

  it('shows the detection error when the manual folder is no TF2 folder', async () => {
    showView({ detect_game: () => ({ ...DETECTION, install: null, error: 'not a TF2 installation: /games/none' }) })
    expect(await screen.findByText('not a TF2 installation: /games/none')).toBeTruthy()
    expect(screen.getByText('Not found')).toBeTruthy()
  })

  it('offers "Restart to update" when an update is ready, with its own toast for BUSY', async () => {
    showView({
      update_status: () => ({ configured: true, currentVersion: '0.1.1', phase: 'ready', version: '0.2.0', notes: null }),
      install_update: () => Promise.reject(appError('BUSY', 'a backup or restore is already in progress')),
    })
    fireEvent.click(await screen.findByRole('button', { name: 'Restart to update' }))
    expect(screen.queryByRole('button', { name: 'Check for updates' })).toBeNull()
    await waitFor(() =>
      expect(vi.mocked(toast.error).mock.calls).toEqual([["Can't restart yet: a backup or restore is already in progress. Restart when it's done."]]),
    )
  })
})
