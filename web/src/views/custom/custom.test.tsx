import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { toast } from 'sonner'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { TooltipProvider } from '@/components/ui/tooltip'
import { QueryKeys } from '@/lib/query'
import type { CustomEntry, CustomListing } from '@/lib/types'
import { appError, installFakeBridge, removeFakeBridge, type CommandHandler } from '@/test/fake-bridge'
import { deferred, renderWithClient } from '@/test/render'
import { restoredText } from './BackupRestoreControls'
import { CustomFolderView } from './CustomFolderView'
import { conflictBadgeName, filterEntries, type EntryFilter } from './entries'

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() } }))

afterEach(() => {
  removeFakeBridge()
  vi.mocked(toast.success).mockReset()
  vi.mocked(toast.error).mockReset()
})

const entry = (name: string, extra: Partial<CustomEntry> = {}): CustomEntry => ({
  name,
  kind: 'folder',
  enabled: true,
  contentType: 'other',
  size: 1024,
  fileCount: 3,
  modified: 1_700_000_000,
  chunks: [],
  conflicts: 0,
  ...extra,
})

const listing = (entries: CustomEntry[], extra: Partial<CustomListing> = {}): CustomListing => ({
  customDir: '/games/tf2/tf/custom',
  disabledDir: '/games/tf2/tf/custom_disabled',
  entries,
  conflicts: [],
  conflictCount: 0,
  totalSize: entries.reduce((sum, e) => sum + e.size, 0),
  ...extra,
})

describe('filterEntries', () => {
  const entries = [
    entry('toonhud', { conflicts: 2 }),
    entry('HUD-tweaks', { enabled: false }),
    entry('sounds'),
    entry('toonhud', { enabled: false }),
    entry('chud', { conflicts: 1 }),
  ]
  it.each([
    ['all', '', ['toonhud', 'HUD-tweaks', 'sounds', 'toonhud', 'chud']],
    ['all', '  HUD ', ['toonhud', 'HUD-tweaks', 'toonhud', 'chud']],
    ['disabled', ' hud', ['HUD-tweaks', 'toonhud']],
    ['enabled', '', ['toonhud', 'sounds', 'chud']],
    ['conflicts', '', ['toonhud', 'chud']],
    ['conflicts', 'sound', []],
  ] as const)('chip %s with text %j', (chip, text, names) => {
    expect(filterEntries(entries, chip as EntryFilter, text).map((e) => e.name)).toEqual(names)
  })

  it.each([
    [{ files: 500, previous: null }, 'Restored 500 files'],
    [{ files: 1500, previous: 'tf/orvex_staging/pre-restore/1' }, 'Restored 1,500 files. Previous folder kept in tf/orvex_staging/pre-restore/1'],
  ])('restore toast for %j', (report, text) => {
    expect(restoredText(report)).toBe(text)
  })
})

function showView(handlers: Record<string, CommandHandler>) {
  const bridge = installFakeBridge(handlers)
  const view = renderWithClient(
    <TooltipProvider>
      <CustomFolderView />
    </TooltipProvider>,
  )
  const calls = (cmd: string) => bridge.invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a)
  return { bridge, calls, client: view.client }
}

const button = (name: string) => screen.getByRole('button', { name })
const disabled = (name: string) => button(name).getAttribute('aria-disabled') === 'true'
const figure = (label: string) => screen.getByText(label, { selector: 'div' }).previousSibling?.textContent

describe('conflictBadgeName', () => {
  it.each([
    [1, '1 conflicting file'],
    [2, '2 conflicting files'],
    [1234, '1,234 conflicting files'],
  ])('%d reads %s', (count, name) => {
    expect(conflictBadgeName(count)).toBe(name)
  })
})

describe('CustomFolderView', () => {
  it('without a TF2 folder: the alert, dashes, no table, the archive buttons disabled', async () => {
    const { calls } = showView({
      list_custom_entries: () => Promise.reject(appError('TF2_NOT_FOUND', 'Team Fortress 2 installation not found — set the path in Settings')),
    })
    const alert = await screen.findByRole('alert')
    expect(alert.textContent).toBe('Custom folder unavailableTeam Fortress 2 installation not found — set the path in Settings')
    expect(['Entries', 'Enabled', 'Total size', 'Conflicting files'].map(figure)).toEqual(['-', '-', '-', '-'])
    expect(screen.queryByRole('table')).toBeNull()
    expect([disabled('Open folder'), disabled('Back up'), disabled('Restore')]).toEqual([true, true, true])
    expect(screen.getByText('tf/custom')).toBeTruthy()
    expect(calls('list_custom_entries')).toHaveLength(1)
  })

  it('shows the whole folder path in a tooltip when the path takes the keyboard focus', async () => {
    const customDir = '/home/player/.local/share/Steam/steamapps/common/Team Fortress 2/tf/custom'
    showView({ list_custom_entries: () => listing([entry('toonhud')], { customDir }) })
    const path = await screen.findByText(customDir)
    expect(path.tabIndex).toBe(0)
    act(() => path.focus())
    expect((await screen.findByRole('tooltip')).textContent).toBe(customDir)
  })

  it('keeps an older listing and its buttons when a refresh fails', async () => {
    let fail = false
    const { client } = showView({
      list_custom_entries: () => (fail ? Promise.reject(appError('IO', 'cannot read custom')) : listing([entry('toonhud')])),
    })
    await screen.findByRole('table')
    fail = true
    await act(() => client.invalidateQueries({ queryKey: QueryKeys.custom }))
    expect((await screen.findByRole('alert')).textContent).toContain('cannot read custom')
    expect(screen.getByRole('table')).toBeTruthy()
    expect(figure('Entries')).toBe('1')
    expect(disabled('Back up')).toBe(false)
  })

  it('shows chunks, conflicts, type badges and no delete for packs; filters to "Nothing here."', async () => {
    showView({
      list_custom_entries: () =>
        listing([
          entry('hits_dir.vpk', { kind: 'vpk', contentType: 'hitsound', chunks: ['hits_000.vpk', 'hits_001.vpk'] }),
          entry('orvex-core', { contentType: 'orvex_pack' }),
          entry('toonhud', { contentType: 'hud', conflicts: 3 }),
        ]),
    })
    const vpk = (await screen.findByText('hits_dir.vpk')).closest('tr')!
    expect(vpk.textContent).toContain('+2 chunks')
    expect(vpk.textContent).toContain('Hitsound')
    const pack = screen.getByText('orvex-core').closest('tr')!
    expect(within(pack).getByRole('button', { name: 'Show orvex-core' })).toBeTruthy()
    expect(within(pack).queryByRole('button', { name: 'Delete orvex-core' })).toBeNull()
    expect(within(pack).getByRole('switch', { name: 'Disable orvex-core' })).toBeTruthy()
    const toonhud = screen.getByText('toonhud').closest('tr')!
    expect(toonhud.textContent).toMatch(/^toonhud3HUD/)
    // The badge is a keyboard stop (its tooltip says why it is there), named by what it counts.
    const badge = within(toonhud).getByRole('img', { name: '3 conflicting files' })
    expect(badge.tabIndex).toBe(0)

    fireEvent.change(screen.getByRole('textbox', { name: 'Filter entries' }), { target: { value: 'nothing-matches' } })
    expect(screen.getByRole('cell', { name: 'Nothing here.' })).toBeTruthy()
  })

  it('lists the first 100 conflicts and counts the rest; the enabled and disabled chips hide them', async () => {
    const conflicts = Array.from({ length: 1000 }, (_, i) => ({ path: `materials/${i}.vmt`, entries: ['a', 'b'] }))
    showView({ list_custom_entries: () => listing([entry('a'), entry('b')], { conflicts, conflictCount: 1234 }) })
    const section = await screen.findByTestId('conflicts')
    expect(section.querySelectorAll('li')).toHaveLength(101)
    expect(section.lastElementChild?.textContent).toBe('…and 1,134 more')
    expect(section.firstElementChild?.textContent).toBe('materials/0.vmta · b')
    for (const [chip, shown] of [['Enabled', false], ['Disabled', false], ['Conflicts', true], ['All', true]] as const) {
      fireEvent.click(button(chip))
      expect(button(chip).getAttribute('aria-pressed')).toBe('true')
      expect(screen.queryByTestId('conflicts') !== null).toBe(shown)
    }
  })

  it('switches an entry, and deletes after a confirmation that closes once chosen', async () => {
    const reply = deferred<unknown>()
    const { calls } = showView({
      list_custom_entries: () => listing([entry('old-hud', { enabled: false, fileCount: 1, size: 512 })]),
      set_custom_entry_enabled: () => null,
      delete_custom_entry: () => reply.promise,
    })
    fireEvent.click(await screen.findByRole('switch', { name: 'Enable old-hud' }))
    await waitFor(() => expect(calls('set_custom_entry_enabled')).toEqual([{ enabled: true, name: 'old-hud' }]))

    fireEvent.click(button('Delete old-hud'))
    const dialog = await screen.findByRole('alertdialog', { name: 'Delete old-hud?' })
    expect(within(dialog).getByText(/^This permanently/).textContent).toBe(
      'This permanently removes 1 files (512 B) from your custom folder. Consider a backup or disabling it instead.',
    )
    const confirm = within(dialog).getByRole('button', { name: 'Delete' })
    fireEvent.click(confirm)
    fireEvent.click(confirm)
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    reply.resolve(null)
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Deleted old-hud'))
    expect(calls('delete_custom_entry')).toEqual([{ enabled: false, name: 'old-hud' }])
  })

  it('backs up to the chosen file with a bar while it runs, indeterminate without a total', async () => {
    const reply = deferred<unknown>()
    const { bridge, calls } = showView({
      list_custom_entries: () => listing([entry('toonhud')]),
      'plugin:dialog|save': () => '/home/player/b.zip',
      backup_custom_folder: () => reply.promise,
    })
    await screen.findByRole('table')
    await waitFor(() => expect(bridge.listening()).toContain('custom://backup'))
    fireEvent.click(button('Back up'))
    await waitFor(() => expect(calls('backup_custom_folder')).toEqual([{ dest: '/home/player/b.zip', includeOrvexPacks: false }]))
    expect(disabled('Restore')).toBe(true)
    act(() => bridge.emit('custom://backup', { filesDone: 0, filesTotal: 0, restoring: false }))
    expect(screen.getByRole('progressbar', { name: 'Backup progress' }).getAttribute('data-state')).toBe('indeterminate')
    act(() => bridge.emit('custom://backup', { filesDone: 50, filesTotal: 200, restoring: false }))
    expect(screen.getByRole('progressbar', { name: 'Backup progress' }).getAttribute('aria-valuenow')).toBe('25')
    await act(async () => reply.resolve({ path: '/home/player/b.zip', size: 61 * 1024 * 1024, name: 'b.zip', created: 1 }))
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Backup saved: /home/player/b.zip (61.0 MB)'))
    expect(screen.queryByRole('progressbar')).toBeNull()
  })

  it.each([
    ['a chosen archive restores', '/home/player/b.zip', 1],
    ['a cancelled dialog sends nothing', null, 0],
  ])('restore: %s', async (_label, chosen, restores) => {
    const { calls } = showView({
      list_custom_entries: () => listing([entry('toonhud')]),
      'plugin:dialog|open': () => chosen,
      restore_custom_backup: () => ({ files: 500, previous: null }),
    })
    await screen.findByRole('table')
    fireEvent.click(button('Restore'))
    const dialog = await screen.findByRole('alertdialog', { name: 'Restore a backup?' })
    fireEvent.click(within(dialog).getByRole('button', { name: 'Choose backup…' }))
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    await waitFor(() => expect(calls('plugin:dialog|open')).toHaveLength(1))
    if (restores) await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Restored 500 files'))
    expect(calls('restore_custom_backup')).toEqual(chosen ? [{ path: chosen }] : [])
  })
})
