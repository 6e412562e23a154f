import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { toast } from 'sonner'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { TooltipProvider } from '@/components/ui/tooltip'
import { ContentProgressStore, applyContentProgress } from '@/lib/query'
import type { ContentListing, ContentPhase, ContentProgress, PackStatusEntry } from '@/lib/types'
import { appError, installFakeBridge, removeFakeBridge, type CommandHandler } from '@/test/fake-bridge'
import { deferred, renderWithClient } from '@/test/render'
import { ContentView } from './ContentView'
import { PackIcon } from './PackIcon'
import { progressTexts } from './PackParts'
import { verifyWarning } from './PackCard'
import { cardActions, contentHeadline, packFill, packLetter, packTeam, packsToGet, teamFill, type HeadlineInput } from './packs'

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), warning: vi.fn() } }))

afterEach(() => {
  removeFakeBridge()
  ContentProgressStore.reset()
  vi.mocked(toast.success).mockReset()
  vi.mocked(toast.error).mockReset()
  vi.mocked(toast.warning).mockReset()
})

const MiB = 1024 * 1024
const remote = (key: string) => ({ key, name: key, description: '', version: 'v2', treeHash: key + '-v2', totalSize: 10 * MiB, fileCount: 10, publishedAt: '2024-10-14T12:00:00Z' })
const local = { version: 'v1', treeHash: 'x-v1', installedAt: 1_700_000_000, size: 4 * MiB, fileCount: 4 }

function pack(key: string, status: PackStatusEntry['status'], extra: Partial<PackStatusEntry> = {}): PackStatusEntry {
  const installed = status !== 'not_installed'
  return { key, name: 'Orvex ' + key, description: '', remote: status === 'removed' ? null : remote(key), local: installed ? local : null, status, busy: false, ...extra }
}

const listing = (packs: PackStatusEntry[], extra: Partial<ContentListing> = {}): ContentListing => ({
  packs,
  tf2Found: true,
  offlineReason: null,
  freeSpace: 2 * 1024 * MiB,
  ...extra,
})

const event = (key: string, phase: ContentPhase, rest: Partial<ContentProgress> = {}): ContentProgress => ({
  key,
  phase,
  bytesDone: 0,
  bytesTotal: 0,
  filesDone: 0,
  filesTotal: 0,
  bytesPerSec: 0,
  message: null,
  ...rest,
})

describe('contentHeadline', () => {
  const base: HeadlineInput = { hasData: true, offline: false, packCount: 3, running: false, tf2Found: true, toGet: 0, updates: 0 }
  it.each([
    [{ hasData: false, tf2Found: false }, 'Checking packs', "Looking at what's installed and what Orvex offers."],
    [{ tf2Found: false, running: true }, 'Find TF2 first', 'Set your Team Fortress 2 folder in Settings to install content.'],
    [{ running: true, toGet: 2 }, 'Downloading', 'You can switch pages while the packs install.'],
    [{ packCount: 0, offline: true }, 'No pack list', "Orvex can't be reached right now, so there's no pack list. Try Refresh in a moment."],
    // Installed packs say nothing about what Orvex servers use without the pack list.
    [{ offline: true }, 'No pack list', "Orvex can't be reached right now, so there's no pack list. Try Refresh in a moment."],
    [{ offline: true, packCount: 12, toGet: 0 }, 'No pack list', undefined],
    [{ packCount: 0 }, 'No packs yet', 'Orvex servers need no extra content right now, so you can join without downloads.'],
    [{ toGet: 1, updates: 1 }, '1 update ready', 'Pre-install the materials, models, sounds and maps Orvex servers use, so joining needs no downloads.'],
    [{ toGet: 2, updates: 2 }, '2 updates ready', undefined],
    [{ toGet: 2, updates: 1 }, '2 packs to get', undefined],
    [{ toGet: 1, updates: 0 }, '1 pack to get', undefined],
    [{}, 'Ready to play', 'Everything Orvex servers use is installed, so you join without waiting for downloads.'],
  ])('%j reads %s', (input, headline, blurb) => {
    const result = contentHeadline({ ...base, ...input })
    expect(result.headline).toBe(headline)
    if (blurb) expect(result.blurb).toBe(blurb)
  })
})

describe('pack teams and tiles', () => {
  it.each([
    ['core', 'blu', '#476291', 'var(--ln-blu)'],
    ['hud', 'night', '#cf6a32', 'var(--brand)'],
    ['brand', 'orvex', '#4bdeff', 'var(--brand)'],
    ['mvm-hud', 'red', '#aa0000', 'var(--ln-red)'],
    ['sounds', 'red', '#aa0000', 'var(--ln-red)'],
    ['b', 'grn', '#4d7455', 'var(--ln-grn)'],
    ['', 'ylw', '#ffd700', 'var(--ln-ylw)'],
  ] as const)('%s is team %s with tile %s and bar %s', (key, team, fill, bar) => {
    expect(packTeam(key)).toBe(team)
    expect(packFill(key)).toBe(fill)
    expect(teamFill(packTeam(key))).toBe(bar)
  })

  it.each([
    ['Orvex Sounds', 'sounds', 'S'],
    ['orvex\t  tweaks', 'x', 'T'],
    ['Orvexish', 'x', 'O'],
    ['', 'voice', 'V'],
    ['Orvex ', 'x', '?'],
    ['   ', '', '?'],
  ])('the letter of %j (key %s) is %s', (name, key, letter) => {
    expect(packLetter(name, key)).toBe(letter)
  })

  it('draws a pack without art on its team colour with the core picture and a letter; brand gets the mark', () => {
    const { container } = render(
      <>
        <PackIcon packKey="sounds" name="Orvex Sounds" />
        <PackIcon packKey="brand" name="Orvex Brand" />
        <PackIcon packKey="maps" name="Orvex Maps" label="Orvex Maps" />
      </>,
    )
    const [sounds, brand, maps] = [...container.querySelectorAll('svg[data-pack-icon]')]
    expect(sounds.querySelector('rect')?.getAttribute('fill')).toBe('#aa0000')
    expect(sounds.querySelector('image')?.getAttribute('href')).toBe('/packs/core.webp')
    expect(sounds.querySelector('[data-letter-badge] text')?.textContent).toBe('S')
    expect(sounds.getAttribute('aria-hidden')).toBe('true')
    expect(brand.querySelector('image')).toBeNull()
    expect(brand.querySelector('[data-letter-badge]')).toBeNull()
    expect(maps.querySelector('image')?.getAttribute('href')).toBe('/packs/maps.webp')
    expect(maps.getAttribute('aria-label')).toBe('Orvex Maps')
    const ids = [...container.querySelectorAll('radialGradient, filter')].map((el) => el.id)
    expect(new Set(ids).size).toBe(6)
  })
})

describe('card actions', () => {
  const on = true
  it.each([
    ['a busy card', pack('core', 'outdated'), true, on, ['cancel']],
    ['outdated', pack('core', 'outdated'), false, on, ['verify+', 'repair+', 'uninstall+', 'update+']],
    ['installed', pack('core', 'installed'), false, on, ['verify+', 'repair+', 'uninstall+']],
    ['disabled', pack('core', 'disabled'), false, on, ['verify+', 'repair+', 'uninstall+']],
    ['not installed', pack('maps', 'not_installed'), false, on, ['install+']],
    ['no longer offered', pack('old', 'removed'), false, on, ['verify-', 'repair-', 'uninstall+']],
    ['offline installed', pack('core', 'installed', { remote: null }), false, on, ['verify-', 'repair-', 'uninstall+']],
    ['TF2 not found', pack('core', 'outdated'), false, false, ['verify-', 'repair-', 'uninstall+', 'update-']],
  ])('%s', (_label, entry, busy, tf2Found, expected) => {
    const actions = cardActions(entry, busy, tf2Found).map((a) => (a.kind === 'cancel' ? 'cancel' : a.kind + (a.enabled ? '+' : '-')))
    expect(actions).toEqual(expected)
  })

  it('counts only offered, missing or outdated packs that are not running', () => {
    const packs = [pack('a', 'outdated'), pack('b', 'not_installed', { busy: true }), pack('c', 'not_installed'), pack('d', 'installed'), pack('e', 'outdated', { remote: null })]
    const progress = new Map([['c', event('c', 'downloading')]])
    expect(packsToGet(packs, progress).map((p) => p.key)).toEqual(['a'])
    expect(packsToGet(packs, new Map([['c', event('c', 'failed')]])).map((p) => p.key)).toEqual(['a', 'c'])
  })
})

describe('the warning of a verify that found differences', () => {
  const report = (missing: number, corrupted: number) => ({
    key: 'core',
    ok: false,
    checked: 10,
    missing: Array.from({ length: missing }, (_, i) => 'm' + i),
    corrupted: Array.from({ length: corrupted }, (_, i) => 'c' + i),
    extra: [],
  })
  it.each([
    ['an installed pack', pack('core', 'installed'), report(2, 1), 'Orvex core: 2 missing, 1 corrupted. Run Repair.'],
    ['a disabled pack', pack('core', 'disabled'), report(0, 1), 'Orvex core: 0 missing, 1 corrupted. Run Repair.'],
    ['an outdated pack', pack('core', 'outdated'), report(0, 1), 'Orvex core: 1 file differs from the newest version (v2). Run Update.'],
    ['an outdated pack with new files', pack('core', 'outdated'), report(2, 3), 'Orvex core: 5 files differ from the newest version (v2). Run Update.'],
  ])('%s', (_label, entry, found, text) => {
    expect(verifyWarning(entry, found)).toBe(text)
  })
})

describe('progress texts', () => {
  it.each([
    [event('k', 'downloading', { bytesDone: MiB, bytesTotal: 4 * MiB, filesDone: 1, filesTotal: 3, bytesPerSec: 2 * MiB }), 'Downloading · 1/3 files', '1.0 MB / 4.0 MB · 2.0 MB/s', 25],
    [event('k', 'verifying', { bytesDone: MiB, bytesTotal: 2 * MiB, bytesPerSec: 5 }), 'Verifying', '1.0 MB / 2.0 MB', 50],
    [event('k', 'fetching', { bytesPerSec: 5 }), 'Fetching manifest', '', null],
  ])('%#', (e, left, right, value) => {
    expect(progressTexts(e)).toEqual({ left, right, value })
  })
})

function showView(handlers: Record<string, CommandHandler>) {
  const bridge = installFakeBridge(handlers)
  renderWithClient(
    <TooltipProvider>
      <ContentView />
    </TooltipProvider>,
  )
  const calls = (cmd: string) => bridge.invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a)
  return { bridge, calls }
}

const card = (name: string) => screen.getByRole('article', { name })

describe('ContentView', () => {
  it('shows no cards, placeholders or alerts when the list cannot be read', async () => {
    showView({ list_content_packs: () => Promise.reject(appError('TASK', 'background task failed: cancelled')) })
    await waitFor(() => expect(screen.queryByTestId('content-headline')?.textContent).toBe('Checking packs'), { timeout: 6000 })
    await waitFor(() => expect(document.querySelector('[data-slot=skeleton]')).toBeNull(), { timeout: 6000 })
    expect(screen.queryAllByRole('article')).toEqual([])
    expect(screen.queryByRole('alert')).toBeNull()
    expect(screen.getByText('Packs', { selector: 'span' }).previousSibling?.textContent).toBe('-')
    expect(screen.getByText('Installed').previousSibling?.textContent).toBe('0 B')
  })

  it('lists offline packs with their local facts, the offline alert and headline, and nothing to get', async () => {
    showView({ list_content_packs: () => listing([pack('core', 'installed', { remote: null })], { offlineReason: 'network error: offline' }) })
    const core = await screen.findByRole('article', { name: 'Orvex core' })
    expect(screen.getByTestId('content-headline').textContent).toBe('No pack list')
    expect(within(core).getByTestId('pack-facts').textContent).toMatch(/^installed v1size 4\.0 MB · 4 filesupdated \d+[a-z]+ ago$/)
    expect(screen.getByRole('alert').textContent).toContain("Can't reach Orvexnetwork error: offline")
    expect(screen.getByRole('button', { name: 'Install all (0)' }).getAttribute('aria-disabled')).toBe('true')
  })

  it.each([
    ['a fresh install', { upToDate: false, version: 'v2', downloadedBytes: 3 * MiB, reusedFiles: 1234 }, 'Orvex core v2 installed (3.0 MB downloaded, 1234 files reused)'],
    ['a pack already current', { upToDate: true, version: 'v2', downloadedBytes: 0, reusedFiles: 0 }, 'Orvex core is already up to date'],
  ])('toasts %s', async (_label, report, text) => {
    const { calls } = showView({ list_content_packs: () => listing([pack('core', 'outdated')]), install_content_pack: () => report })
    fireEvent.click(within(await screen.findByRole('article', { name: 'Orvex core' })).getByRole('button', { name: 'Update' }))
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith(text))
    expect(calls('install_content_pack')).toEqual([{ key: 'core' }])
  })

  it('tells an outdated pack that differs from the newest version to update, not to repair', async () => {
    showView({
      list_content_packs: () => listing([pack('core', 'outdated')]),
      verify_content_pack: () => ({ key: 'core', ok: false, checked: 10, missing: ['new.vpk'], corrupted: ['a', 'b'], extra: [] }),
    })
    const core = await screen.findByRole('article', { name: 'Orvex core' })
    fireEvent.click(within(core).getByRole('button', { name: 'Verify files' }))
    await waitFor(() => expect(toast.warning).toHaveBeenCalledWith('Orvex core: 3 files differ from the newest version (v2). Run Update.'))
    expect(toast.success).not.toHaveBeenCalled()
  })

  it('warns about a verify that found damage, and sends repair in repair mode', async () => {
    const { calls } = showView({
      list_content_packs: () => listing([pack('core', 'installed')]),
      verify_content_pack: () => ({ key: 'core', ok: false, checked: 4, missing: ['a', 'b'], corrupted: ['c'], extra: [] }),
      install_content_pack: () => ({ upToDate: true }),
    })
    const core = await screen.findByRole('article', { name: 'Orvex core' })
    fireEvent.click(within(core).getByRole('button', { name: 'Verify files' }))
    await waitFor(() => expect(toast.warning).toHaveBeenCalledWith('Orvex core: 2 missing, 1 corrupted. Run Repair.'))
    expect(toast.success).not.toHaveBeenCalled()
    fireEvent.click(within(core).getByRole('button', { name: 'Repair' }))
    await waitFor(() => expect(calls('install_content_pack')).toEqual([{ key: 'core', mode: 'repair' }]))
  })

  it('shows progress while running, only Cancel, and a cancel that found nothing clears the stale entry', async () => {
    const { calls } = showView({
      list_content_packs: () => listing([pack('maps', 'not_installed')]),
      cancel_content_operation: () => false,
    })
    const maps = await screen.findByRole('article', { name: 'Orvex maps' })
    act(() => applyContentProgress(event('maps', 'downloading', { bytesDone: MiB, bytesTotal: 4 * MiB })))
    expect(within(maps).getByRole('progressbar', { name: 'Orvex maps: Downloading' }).getAttribute('aria-valuenow')).toBe('25')
    expect(screen.getByText('1.0 MB of 4.0 MB')).toBeTruthy()
    expect(screen.getByTestId('content-headline').textContent).toBe('Downloading')
    expect(within(maps).getAllByRole('button').map((b) => b.textContent)).toEqual(['Cancel'])

    fireEvent.click(within(maps).getByRole('button', { name: 'Cancel' }))
    await waitFor(() => expect(within(maps).queryByRole('progressbar')).toBeNull())
    expect(calls('cancel_content_operation')).toEqual([{ key: 'maps' }])
    expect(ContentProgressStore.get().has('maps')).toBe(false)
    expect(within(maps).getByRole('button', { name: 'Install' })).toBeTruthy()
  })

  it.each([
    ['an ordinary failure clears the stale entry and toasts', appError('IN_USE', 'orvex-core is in use'), false, ['orvex-core is in use']],
    ['BUSY keeps the other operation entry', appError('BUSY', 'an operation on the core pack is already in progress'), true, ['an operation on the core pack is already in progress']],
    ['CANCELLED is silent', appError('CANCELLED', 'operation cancelled'), false, []],
  ])('%s', async (_label, failure, kept, toasts) => {
    const reply = deferred<unknown>()
    const { calls } = showView({ list_content_packs: () => listing([pack('core', 'outdated')]), install_content_pack: () => reply.promise })
    fireEvent.click(within(await screen.findByRole('article', { name: 'Orvex core' })).getByRole('button', { name: 'Update' }))
    act(() => applyContentProgress(event('core', 'downloading')))
    await act(async () => reply.reject(failure))
    await waitFor(() => expect(calls('list_content_packs')).toHaveLength(2))
    expect(ContentProgressStore.get().has('core')).toBe(kept)
    expect(within(card('Orvex core')).queryByRole('button', { name: 'Cancel' }) !== null).toBe(kept)
    expect(vi.mocked(toast.error).mock.calls.map(([t]) => t)).toEqual(toasts)
  })

  it('shows the message of a failed operation under its card', async () => {
    showView({ list_content_packs: () => listing([pack('core', 'installed')]) })
    await screen.findByRole('article', { name: 'Orvex core' })
    act(() => applyContentProgress(event('core', 'failed', { message: 'checksum mismatch for materials/a.vtf' })))
    expect(within(card('Orvex core')).getByText('checksum mismatch for materials/a.vtf')).toBeTruthy()
    act(() => applyContentProgress(event('core', 'cancelled')))
    expect(within(card('Orvex core')).queryByText(/checksum/)).toBeNull()
  })

  it('Install all goes through the packs one by one, past a failure, silent about BUSY', async () => {
    const replies: Record<string, () => unknown> = {
      a: () => ({ upToDate: true }),
      b: () => Promise.reject(appError('IO', 'cannot move b')),
      c: () => Promise.reject(appError('BUSY', 'an operation on the c pack is already in progress')),
      d: () => ({ upToDate: true }),
    }
    const order: string[] = []
    const { calls } = showView({
      list_content_packs: () => listing(['a', 'b', 'c', 'd'].map((k) => pack(k, 'not_installed'))),
      install_content_pack: ({ key }) => (order.push(String(key)), replies[String(key)]()),
    })
    fireEvent.click(await screen.findByRole('button', { name: 'Install all (4)' }))
    await waitFor(() => expect(order).toEqual(['a', 'b', 'c', 'd']))
    await waitFor(() => expect(calls('list_content_packs').length).toBeGreaterThanOrEqual(5))
    expect(vi.mocked(toast.error).mock.calls).toEqual([['cannot move b']])
    expect(toast.success).not.toHaveBeenCalled()
  })

  it('closes the uninstall confirmation as soon as it is chosen, so it is sent once', async () => {
    const reply = deferred<unknown>()
    const { calls } = showView({ list_content_packs: () => listing([pack('core', 'installed')]), uninstall_content_pack: () => reply.promise })
    fireEvent.click(within(await screen.findByRole('article', { name: 'Orvex core' })).getByRole('button', { name: 'Uninstall' }))
    const dialog = await screen.findByRole('alertdialog', { name: 'Uninstall Orvex core?' })
    expect(dialog.textContent).toContain("Removes tf/custom/orvex-core. You'll download it again when joining a Orvex server.")
    const confirm = within(dialog).getByRole('button', { name: 'Uninstall' })
    fireEvent.click(confirm)
    fireEvent.click(confirm)
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    reply.resolve(null)
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Orvex core uninstalled'))
    expect(calls('uninstall_content_pack')).toEqual([{ key: 'core' }])
  })
})
