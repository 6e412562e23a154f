// Buttons that open a file or folder dialog: a second press while the dialog
// is open must neither open a second dialog nor start the work twice.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import type { ReactNode } from 'react'
import { toast } from 'sonner'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { TooltipProvider } from '@/components/ui/tooltip'
import type { CustomListing, Settings } from '@/lib/types'
import { installFakeBridge, removeFakeBridge, type CommandHandler } from '@/test/fake-bridge'
import { deferred, renderWithClient } from '@/test/render'
import { CustomFolderView } from './custom/CustomFolderView'
import { SettingsView } from './settings/SettingsView'

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), warning: vi.fn() } }))

afterEach(() => {
  removeFakeBridge()
  vi.mocked(toast.success).mockReset()
  vi.mocked(toast.error).mockReset()
})

const LISTING: CustomListing = {
  customDir: '/games/tf2/tf/custom',
  disabledDir: '/games/tf2/tf/custom_disabled',
  entries: [{ name: 'toonhud', kind: 'folder', enabled: true, contentType: 'hud', size: 1024, fileCount: 3, modified: null, chunks: [], conflicts: 0 }],
  conflicts: [],
  conflictCount: 0,
  totalSize: 1024,
}

const SETTINGS: Settings = {
  tf2Path: null,
  launchOptions: '',
  concurrency: 4,
  autoUpdateContent: false,
  closeToTray: true,
  siteUrl: 'https://orvex.example',
  favorites: [],
}

const button = (name: string) => screen.getByRole('button', { name })
const disabled = (name: string) => button(name).getAttribute('aria-disabled') === 'true'

/** Opens the restore confirmation and chooses its action twice in a row, as a double click does. */
async function chooseBackup() {
  fireEvent.click(button('Restore'))
  const confirmation = await screen.findByRole('alertdialog', { name: 'Restore a backup?' })
  const action = within(confirmation).getByRole('button', { name: 'Choose backup…' })
  fireEvent.click(action)
  fireEvent.click(action)
}

interface Case {
  label: string
  view: ReactNode
  handlers: Record<string, CommandHandler>
  ready: () => Promise<unknown>
  press: () => Promise<void> | void
  /** The second press, made while the dialog is open; by default the same as the first. */
  again?: () => void
  dialog: string
  chosen: string
  command: string
  toastText: string
  held: string[]
}

const custom = <TooltipProvider><CustomFolderView /></TooltipProvider>
const CASES: Case[] = [
  {
    label: 'Back up',
    view: custom,
    handlers: { list_custom_entries: () => LISTING, backup_custom_folder: ({ dest }) => ({ path: dest, size: 2048, name: 'b.zip', created: 1 }) },
    ready: () => screen.findByRole('table'),
    press: () => void fireEvent.click(button('Back up')),
    dialog: 'plugin:dialog|save',
    chosen: '/home/player/b.zip',
    command: 'backup_custom_folder',
    toastText: 'Backup saved: /home/player/b.zip (2.0 KB)',
    held: ['Back up', 'Restore'],
  },
  {
    label: 'Restore, "Choose backup…"',
    view: custom,
    handlers: { list_custom_entries: () => LISTING, restore_custom_backup: () => ({ files: 500, previous: null }) },
    ready: () => screen.findByRole('table'),
    press: chooseBackup,
    again: () => void fireEvent.click(button('Restore')),
    dialog: 'plugin:dialog|open',
    chosen: '/home/player/b.zip',
    command: 'restore_custom_backup',
    toastText: 'Restored 500 files',
    held: ['Back up', 'Restore'],
  },
  {
    label: 'Settings, "Choose…"',
    view: <SettingsView />,
    handlers: {
      get_settings: () => SETTINGS,
      update_settings: ({ patch }) => ({ ...SETTINGS, ...(patch as Partial<Settings>) }),
      detect_game: () => ({ steamRoots: [], libraries: [], candidates: [], install: null, error: null, platform: 'linux' }),
    },
    ready: () => screen.findByDisplayValue('4'),
    press: () => void fireEvent.click(button('Choose…')),
    dialog: 'plugin:dialog|open',
    chosen: '/games/tf2',
    command: 'update_settings',
    toastText: 'Settings saved',
    held: ['Choose…'],
  },
]

describe('dialog buttons pressed twice', () => {
  it.each(CASES)('$label: one dialog, one command, one toast', async (c) => {
    const answer = deferred<string | null>()
    const bridge = installFakeBridge({ ...c.handlers, [c.dialog]: () => answer.promise })
    const calls = (cmd: string) => bridge.invoke.mock.calls.filter(([name]) => name === cmd)
    renderWithClient(c.view)
    await c.ready()

    await c.press()
    await waitFor(() => expect(calls(c.dialog)).toHaveLength(1))
    expect(c.held.map(disabled)).toEqual(c.held.map(() => true))
    // The press is handled at once: a confirmation would be open now.
    await (c.again ?? c.press)()
    expect(screen.queryByRole('alertdialog')).toBeNull()

    // A second dialog asked for by that press would have been asked before the first
    // one's answer had run its course (the command, its reply, its toast).
    await act(async () => answer.resolve(c.chosen))
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith(c.toastText))
    await waitFor(() => expect(c.held.map(disabled)).toEqual(c.held.map(() => false)))
    expect(calls(c.dialog)).toHaveLength(1)
    expect(calls(c.command)).toHaveLength(1)
    expect(toast.success).toHaveBeenCalledTimes(1)
    expect(toast.error).not.toHaveBeenCalled()
  })

  it.each(CASES)('$label: a cancelled dialog sends nothing and frees the buttons', async (c) => {
    const bridge = installFakeBridge({ ...c.handlers, [c.dialog]: () => null })
    const calls = (cmd: string) => bridge.invoke.mock.calls.filter(([name]) => name === cmd)
    renderWithClient(c.view)
    await c.ready()
    await c.press()
    await waitFor(() => expect(calls(c.dialog)).toHaveLength(1))
    await waitFor(() => expect(c.held.map(disabled)).toEqual(c.held.map(() => false)))
    expect(calls(c.command)).toHaveLength(0)
  })
})
