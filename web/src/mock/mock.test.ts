import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ContentListing, ContentProgress, CustomListing, Server, Settings, UpdateStatus } from '@/lib/types'
import { MiB } from './data'
import { readFlags } from './flags'
import { createPreview } from './mock'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

function preview(flags: string[] = []) {
  const p = createPreview(new Set(flags), 1_729_000_000)
  const progress: ContentProgress[] = []
  const backup: unknown[] = []
  void p.listen('content://progress', (e) => progress.push(e as ContentProgress))
  void p.listen('custom://backup', (e) => backup.push(e))
  return { ...p, progress, backup }
}

/** Settles a call, running the preview's timers to the end. */
async function settle<T>(promise: Promise<T>): Promise<{ value?: T; error?: unknown }> {
  const outcome = promise.then(
    (value) => ({ value }),
    (error) => ({ error }),
  )
  await vi.runAllTimersAsync()
  return outcome
}

describe('guarded pack operations', () => {
  it('refuses a second install of the same pack with BUSY while the first runs on', async () => {
    const p = preview()
    const first = p.call('install_content_pack', { key: 'core' })
    const second = p.call('install_content_pack', { key: 'core' })
    const [a, b] = await Promise.all([settle(first), settle(second)])
    expect(b.error).toMatchObject({ code: 'BUSY', message: 'an operation on the core pack is already in progress' })
    expect(a.value).toMatchObject({ key: 'core', downloadedBytes: 7 * MiB, downloadedFiles: 83, reusedFiles: 744, upToDate: false })
    const phases = p.progress.map((e) => e.phase)
    expect(phases.slice(0, 2)).toEqual(['fetching', 'planning'])
    expect(phases.filter((x) => x === 'downloading')).toHaveLength(40)
    expect(phases.slice(-3)).toEqual(['verifying', 'installing', 'done'])
    expect(p.state.packs[0]).toMatchObject({ status: 'installed', busy: false, local: { version: '2024.10.14', fileCount: 827 } })
  })

  it('cancels a running install, after which a new install of that pack runs', async () => {
    const p = preview()
    const install = settle(p.call('install_content_pack', { key: 'maps' }))
    await vi.advanceTimersByTimeAsync(120 + 600 + 5 * 120)
    const cancel = settle(p.call('cancel_content_operation', { key: 'maps' }))
    expect((await cancel).value).toBe(true)
    expect((await install).error).toMatchObject({ code: 'CANCELLED', message: 'operation cancelled' })
    expect(p.progress.at(-1)).toMatchObject({ key: 'maps', phase: 'cancelled' })
    expect(p.state.packs[1].busy).toBe(false)

    expect((await settle(p.call('cancel_content_operation', { key: 'maps' }))).value).toBe(false)
    expect((await settle(p.call('install_content_pack', { key: 'maps' }))).value).toMatchObject({ key: 'maps' })
    expect(p.progress.at(-1)).toMatchObject({ phase: 'done', bytesDone: Math.round(1341.44 * MiB) })
  })

  it('verifying a pack that is not installed sends fetching, then failed', async () => {
    const p = preview()
    const { error } = await settle(p.call('verify_content_pack', { key: 'maps' }))
    const message = 'not found: pack maps is not installed'
    expect(error).toMatchObject({ code: 'NOT_FOUND', message })
    expect(p.progress.map((e) => [e.phase, e.message])).toEqual([
      ['fetching', null],
      ['failed', message],
    ])
  })

  it('verifies an installed pack step by step', async () => {
    const p = preview()
    const { value } = await settle(p.call('verify_content_pack', { key: 'mvm' }))
    expect(value).toEqual({ checked: 120, corrupted: [], extra: [], key: 'mvm', missing: [], ok: true })
    expect(p.progress.filter((e) => e.phase === 'verifying')).toHaveLength(10)
    expect(p.progress.at(-1)?.phase).toBe('done')
  })

  it('fails an install of an unknown pack', async () => {
    const p = preview()
    expect((await settle(p.call('install_content_pack', { key: 'brand' }))).error).toMatchObject({ code: 'NOT_FOUND' })
    expect(p.state.running.size).toBe(0)
  })
})

describe('backups', () => {
  it('sends eleven progress events ending at 500 of 500 before it answers', async () => {
    const p = preview()
    let eventsAtReply = -1
    const call = p.call('backup_custom_folder', { dest: '/home/player/b.zip', includeOrvexPacks: false }).then((info) => {
      eventsAtReply = p.backup.length
      return info
    })
    const { value } = await settle(call)
    expect(eventsAtReply).toBe(11)
    expect(p.backup.at(-1)).toEqual({ filesDone: 500, filesTotal: 500, restoring: false })
    expect(value).toMatchObject({ path: '/home/player/b.zip', name: 'b.zip', size: 61 * MiB })
  })
})

describe('sample state', () => {
  it('toggling the same favourite twice leaves the favourites as they were', async () => {
    const p = preview()
    const before = structuredClone(p.state.settings.favorites)
    const args = { address: 'eu1.orvex.example:27015', name: 'Orvex #3 | KOTH' }
    expect((await settle(p.call('toggle_favorite', args))).value).toHaveLength(before.length + 1)
    expect((await settle(p.call('toggle_favorite', args))).value).toEqual(before)
  })

  it('answers with copies, so changing a result does not change the preview', async () => {
    const p = preview()
    const first = (await settle(p.call('get_settings'))).value as Settings
    first.favorites.length = 0
    first.launchOptions = 'changed'
    const second = (await settle(p.call('get_settings'))).value as Settings
    expect(second.favorites).toHaveLength(1)
    expect(second.launchOptions).toBe('-novid -high +exec autoexec')
  })

  it.each([
    [{ launchOptions: 'x'.repeat(513) }, 'invalid input: launch options are too long'],
    [{ launchOptions: '-novid\n+quit' }, 'invalid input: launch options contain control characters'],
    [{ launchOptions: 'bad\u0085' }, 'invalid input: launch options contain control characters'],
  ])('update_settings refuses %j', async (patch, message) => {
    const p = preview()
    expect((await settle(p.call('update_settings', { patch }))).error).toMatchObject({ code: 'INVALID', message })
    expect(p.state.settings.launchOptions).toBe('-novid -high +exec autoexec')
  })

  it('update_settings trims, clamps and stores', async () => {
    const p = preview()
    const { value } = await settle(
      p.call('update_settings', { patch: { launchOptions: '  -novid  ', concurrency: 40.4, closeToTray: false, tf2Path: '/games/tf2' } }),
    )
    expect(value).toMatchObject({ launchOptions: '-novid', concurrency: 16, closeToTray: false, tf2Path: '/games/tf2' })
    expect((await settle(p.call('detect_game'))).value).toMatchObject({ install: { source: 'manual' } })
  })

  it('fails a command without a handler', async () => {
    const p = preview()
    expect((await settle(p.call('live_stream', { id: 1 }))).error).toBeInstanceOf(Error)
  })
})

describe('scenario flags', () => {
  it('reads comma-separated flags and drops empty items', () => {
    expect([...readFlags('?mock=no-tf2,,servers-error,')]).toEqual(['no-tf2', 'servers-error'])
    expect(readFlags('?other=1').size).toBe(0)
  })

  it('no-tf2 with servers-error: no TF2, a failed server list, and the sample packs', async () => {
    const p = preview(['no-tf2', 'servers-error'])
    expect((await settle(p.call('detect_game'))).value).toMatchObject({ install: null, error: expect.stringContaining('not found') })
    expect((await settle(p.call('list_servers'))).error).toMatchObject({ code: 'NETWORK' })
    const packs = (await settle(p.call('list_content_packs'))).value as { tf2Found: boolean; packs: unknown[] }
    expect(packs.tf2Found).toBe(false)
    expect(packs.packs).toHaveLength(3)
    const notFound = { code: 'TF2_NOT_FOUND', message: 'Team Fortress 2 installation not found — set the path in Settings' }
    expect((await settle(p.call('install_content_pack', { key: 'core' }))).error).toMatchObject(notFound)
    expect((await settle(p.call('list_custom_entries'))).error).toMatchObject(notFound)
  })

  it.each([
    [[], { configured: false, currentVersion: '0.1.0', phase: 'idle' }],
    [['update-ready'], { configured: true, phase: 'ready', version: '0.1.1', notes: null }],
    [['update-downloading'], { phase: 'downloading', downloaded: 18 * MiB, total: 42 * MiB }],
    [['update-downloading', 'update-ready'], { phase: 'ready' }],
  ])('update status with %j', async (flags, expected) => {
    expect((await settle(preview(flags).call('update_status'))).value).toMatchObject(expected)
  })

  it('installs a ready update and reports the new status', async () => {
    const idle = preview()
    expect((await settle(idle.call('install_update'))).error).toMatchObject({ code: 'UPDATER' })
    const ready = preview(['update-ready'])
    const statuses: UpdateStatus[] = []
    void ready.listen('updater://status', (s) => statuses.push(s as UpdateStatus))
    expect((await settle(ready.call('install_update'))).value).toBeNull()
    expect(statuses).toEqual([{ configured: true, currentVersion: '0.1.1', phase: 'upToDate' }])
  })

  it('signs in after a delay, announcing it', async () => {
    const p = preview()
    const changes: unknown[] = []
    void p.listen('auth://changed', (v) => changes.push(v))
    expect((await settle(p.call('get_account'))).value).toBeNull()
    await settle(p.call('start_sign_in'))
    expect(changes).toEqual([true])
    expect((await settle(p.call('get_account'))).value).toMatchObject({ user: { id: 'u1' }, level: 42 })
  })

  it.each([
    [['large'], 12, 40, 30],
    [['many-servers'], 3, 6, 10_000],
    [['large', 'many-servers'], 12, 40, 10_000],
  ])('%j: %d packs, %d custom entries, %d servers, consistent with each other', async (flags, packs, entries, servers) => {
    const p = preview(flags)
    const content = (await settle(p.call('list_content_packs'))).value as ContentListing
    const custom = (await settle(p.call('list_custom_entries'))).value as CustomListing
    const list = (await settle(p.call('list_servers'))).value as Server[]
    expect([content.packs.length, custom.entries.length, list.length]).toEqual([packs, entries, servers])
    expect(new Set(content.packs.map((pack) => pack.key)).size).toBe(packs)
    expect(new Set(list.map((server) => server.serverId)).size).toBe(servers)
    const names = (enabled: boolean) => custom.entries.filter((e) => e.enabled === enabled).map((e) => e.name)
    // The larger folder is in the native listing's order: enabled entries first, then disabled, each by name.
    if (flags.includes('large')) expect(custom.entries.map((e) => e.name)).toEqual([...names(true).sort(), ...names(false).sort()])
    const enabled = new Set(names(true))
    expect(custom.conflicts.every((c) => c.entries.every((name) => enabled.has(name)))).toBe(true)
    expect(custom.conflictCount).toBe(custom.conflicts.length)
  })
})
