// The browser preview: answers every command and event subscription from
// sample data when the page runs outside the desktop shell. Loaded on first
// use only; the desktop shell never loads it.
import type {
  AppInfo,
  BackupInfo,
  ContentListing,
  CustomListing,
  GameDetection,
  InstallReport,
  RestoreReport,
  Settings,
  SettingsPatch,
  Tf2Install,
  UpdateStatus,
  VerifyReport,
} from '@/lib/types'
import { sleep } from '@/lib/utils'
import {
  CANCELLED,
  CUSTOM_DIR,
  DATA_DIR,
  DISABLED_DIR,
  MiB,
  PATCH_VERSION,
  SITE_ORIGIN,
  STEAM_ROOT,
  TF2_DIR,
  TF2_NOT_FOUND,
  TF_DIR,
  generatedServers,
  largeConflicts,
  largeEntries,
  largePacks,
  progress,
  sampleAccount,
  sampleConflicts,
  sampleEntries,
  sampleNotifications,
  samplePacks,
  sampleServers,
  sampleSettings,
  sampleUpdateStatus,
} from './data'
import { readFlags } from './flags'

type Handler = (payload: unknown) => void
type Args = Record<string, unknown>

export class PreviewError extends Error {
  readonly code: string
  constructor(code: string, message: string) {
    super(message)
    this.name = 'PreviewError'
    this.code = code
  }
}

const fail = (code: string, message: string): never => {
  throw new PreviewError(code, message)
}

const CALL_DELAY = 120
const LARGE_SERVERS = 30
const MANY_SERVERS = 10_000

export function createPreview(flags: Set<string>, now = Math.floor(Date.now() / 1000)) {
  const has = (flag: string) => flags.has(flag)
  const nowSeconds = () => Math.floor(Date.now() / 1000)

  const state = {
    settings: sampleSettings(flags),
    packs: has('large') ? largePacks(now) : samplePacks(now),
    entries: has('large') ? largeEntries(now) : sampleEntries(now),
    signedIn: has('signed-in') || has('account-offline'),
    update: sampleUpdateStatus(flags),
    running: new Set<string>(),
    cancelling: new Set<string>(),
  }

  const listeners = new Map<string, Set<Handler>>()

  function emit(event: string, payload: unknown): void {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload)
  }

  function listen(event: string, handler: Handler): Promise<() => void> {
    let set = listeners.get(event)
    if (!set) listeners.set(event, (set = new Set()))
    set.add(handler)
    return Promise.resolve(() => {
      listeners.get(event)?.delete(handler)
    })
  }

  /** Excludes a second operation on the same pack, as the native operation keys do. */
  async function guarded<T>(key: string, run: () => Promise<T>): Promise<T> {
    if (state.running.has(key)) fail('BUSY', `an operation on the ${key} pack is already in progress`)
    state.running.add(key)
    state.cancelling.delete(key)
    try {
      return await run()
    } finally {
      state.running.delete(key)
      state.cancelling.delete(key)
    }
  }

  function takeCancellation(key: string): boolean {
    return state.cancelling.delete(key)
  }

  function install(): Tf2Install {
    return {
      gameDir: TF2_DIR,
      tfDir: TF_DIR,
      customDir: CUSTOM_DIR,
      patchVersion: PATCH_VERSION,
      source: state.settings.tf2Path ? 'manual' : 'auto',
    }
  }

  async function installPack(key: string, mode: unknown): Promise<InstallReport> {
    const pack = state.packs.find((p) => p.key === key)
    if (!pack || !pack.remote) return fail('NOT_FOUND', 'Unknown content pack')
    const remote = pack.remote
    pack.busy = true
    const repair = mode === 'repair'
    const bytesTotal = repair ? 12 * MiB : pack.status === 'outdated' ? 7 * MiB : remote.totalSize
    const filesTotal = repair ? 3 : Math.max(1, Math.round(remote.fileCount / 10))

    emit('content://progress', progress(key, 'fetching'))
    await sleep(300)
    emit('content://progress', progress(key, 'planning'))
    await sleep(300)
    for (let step = 1; step <= 40; step++) {
      if (takeCancellation(key)) {
        pack.busy = false
        emit('content://progress', progress(key, 'cancelled'))
        fail('CANCELLED', CANCELLED)
      }
      await sleep(120)
      emit(
        'content://progress',
        progress(key, 'downloading', {
          bytesDone: Math.round((bytesTotal * step) / 40),
          bytesTotal,
          filesDone: Math.round((filesTotal * step) / 40),
          filesTotal,
          bytesPerSec: 24 * MiB,
        }),
      )
    }
    emit('content://progress', progress(key, 'verifying'))
    await sleep(300)
    emit('content://progress', progress(key, 'installing'))
    await sleep(200)
    pack.busy = false
    pack.status = 'installed'
    pack.local = {
      version: remote.version,
      treeHash: remote.treeHash,
      installedAt: nowSeconds(),
      size: remote.totalSize,
      fileCount: remote.fileCount,
    }
    emit('content://progress', progress(key, 'done', { bytesDone: bytesTotal, bytesTotal }))
    return {
      downloadedBytes: bytesTotal,
      downloadedFiles: filesTotal,
      key,
      removedFiles: 0,
      reusedFiles: Math.max(0, remote.fileCount - filesTotal),
      upToDate: false,
      version: remote.version,
    }
  }

  async function verifyPack(key: string): Promise<VerifyReport> {
    emit('content://progress', progress(key, 'fetching'))
    await sleep(200)
    const pack = state.packs.find((p) => p.key === key)
    const local = pack?.local
    if (!local) {
      const message = `not found: pack ${key} is not installed`
      emit('content://progress', progress(key, 'failed', { message }))
      return fail('NOT_FOUND', message)
    }
    for (let step = 1; step <= 10; step++) {
      if (takeCancellation(key)) {
        emit('content://progress', progress(key, 'cancelled'))
        fail('CANCELLED', CANCELLED)
      }
      await sleep(60)
      emit(
        'content://progress',
        progress(key, 'verifying', {
          bytesDone: Math.round((local.size * step) / 10),
          bytesTotal: local.size,
          filesDone: Math.round((local.fileCount * step) / 10),
          filesTotal: local.fileCount,
        }),
      )
    }
    emit(
      'content://progress',
      progress(key, 'done', { bytesDone: local.size, bytesTotal: local.size, filesDone: local.fileCount, filesTotal: local.fileCount }),
    )
    return { checked: local.fileCount, corrupted: [], extra: [], key, missing: [], ok: true }
  }

  function updateSettings(patch: SettingsPatch): Settings {
    const next = { ...state.settings }
    if (typeof patch.launchOptions === 'string') {
      const text = patch.launchOptions
      if (text.length > 512) fail('INVALID', 'invalid input: launch options are too long')
      if (/[\u0000-\u001f\u007f-\u009f]/.test(text)) fail('INVALID', 'invalid input: launch options contain control characters')
      next.launchOptions = text.trim()
    }
    if (typeof patch.concurrency === 'number' && Number.isFinite(patch.concurrency)) {
      next.concurrency = Math.min(16, Math.max(1, Math.round(patch.concurrency)))
    }
    if (typeof patch.autoUpdateContent === 'boolean') next.autoUpdateContent = patch.autoUpdateContent
    if (typeof patch.closeToTray === 'boolean') next.closeToTray = patch.closeToTray
    if (patch.tf2Path !== undefined) next.tf2Path = patch.tf2Path
    state.settings = next
    return next
  }

  const commands: Record<string, (args: Args) => unknown> = {
    app_info: (): AppInfo => ({
      arch: 'x86_64',
      logDir: `${DATA_DIR}/logs`,
      platform: 'browser',
      updaterConfigured: state.update.configured,
      version: state.update.currentVersion,
    }),
    update_status: (): UpdateStatus => state.update,
    check_for_update: (): UpdateStatus => {
      const { configured, phase } = state.update
      if (configured && phase !== 'ready' && phase !== 'downloading') {
        state.update = { configured, currentVersion: state.update.currentVersion, phase: 'upToDate' }
        emit('updater://status', state.update)
      }
      return state.update
    },
    install_update: async () => {
      if (state.update.phase !== 'ready') fail('UPDATER', 'no downloaded update to install')
      await sleep(600)
      state.update = { configured: true, currentVersion: state.update.version ?? state.update.currentVersion, phase: 'upToDate' }
      emit('updater://status', state.update)
      return null
    },
    get_settings: () => state.settings,
    update_settings: ({ patch }) => updateSettings((patch ?? {}) as SettingsPatch),
    detect_game: (): GameDetection =>
      has('no-tf2')
        ? { candidates: [], error: TF2_NOT_FOUND, install: null, libraries: [], platform: 'linux', steamRoots: [] }
        : {
            candidates: [TF2_DIR],
            error: null,
            install: install(),
            libraries: [{ path: STEAM_ROOT, hasTf2: true }],
            platform: 'linux',
            steamRoots: [STEAM_ROOT],
          },
    validate_tf2_path: ({ path }): Tf2Install => {
      const base = String(path)
      return { customDir: `${base}/tf/custom`, gameDir: base, patchVersion: PATCH_VERSION, source: 'manual', tfDir: `${base}/tf` }
    },
    launch_tf2: () => null,
    connect_server: () => null,
    open_custom_folder: () => null,
    open_logs_dir: () => null,
    quit_app: () => null,
    report_client_error: () => null,
    list_servers: () => {
      if (has('servers-error')) fail('NETWORK', `network error: error sending request for url (${SITE_ORIGIN}/servers)`)
      if (has('no-servers')) return []
      if (has('many-servers')) return generatedServers(MANY_SERVERS - 6)
      return has('large') ? generatedServers(LARGE_SERVERS - 6) : sampleServers()
    },
    toggle_favorite: ({ address, name }) => {
      const favorites = [...state.settings.favorites]
      const at = favorites.findIndex((f) => f.address === address)
      if (at >= 0) favorites.splice(at, 1)
      else favorites.push({ address: String(address), name: String(name) })
      state.settings = { ...state.settings, favorites }
      return favorites
    },
    get_account: () => {
      if (has('account-offline')) fail('NETWORK', `network error: error sending request for url (${SITE_ORIGIN}/core/me)`)
      return state.signedIn ? sampleAccount() : null
    },
    get_notifications: () => {
      if (has('notifications-error')) fail('JSON', 'error decoding response body: missing field `id`')
      return sampleNotifications(now)
    },
    start_sign_in: () => {
      setTimeout(() => {
        state.signedIn = true
        emit('auth://changed', true)
      }, 800)
      return null
    },
    sign_out: () => {
      state.signedIn = false
      emit('auth://changed', false)
      return null
    },
    list_content_packs: (): ContentListing => ({
      freeSpace: 86016 * MiB,
      offlineReason: null,
      packs: has('no-packs') ? [] : state.packs,
      tf2Found: !has('no-tf2'),
    }),
    install_content_pack: ({ key, mode }) => {
      if (has('no-tf2')) fail('TF2_NOT_FOUND', TF2_NOT_FOUND)
      const k = String(key)
      return guarded(k, () => installPack(k, mode))
    },
    verify_content_pack: ({ key }) => {
      const k = String(key)
      return guarded(k, () => verifyPack(k))
    },
    uninstall_content_pack: ({ key }) => {
      const pack = state.packs.find((p) => p.key === key)
      if (pack) {
        pack.local = null
        pack.status = 'not_installed'
      }
      return null
    },
    cancel_content_operation: ({ key }) => {
      const k = String(key)
      if (!state.running.has(k)) return false
      state.cancelling.add(k)
      return true
    },
    list_custom_entries: (): CustomListing => {
      if (has('no-tf2')) fail('TF2_NOT_FOUND', TF2_NOT_FOUND)
      const conflicts = has('large') ? largeConflicts() : sampleConflicts()
      return {
        conflictCount: conflicts.length,
        conflicts,
        customDir: CUSTOM_DIR,
        disabledDir: DISABLED_DIR,
        entries: state.entries,
        totalSize: state.entries.reduce((sum, e) => sum + e.size, 0),
      }
    },
    set_custom_entry_enabled: ({ enabled, name }) => {
      state.entries = state.entries.map((e) => (e.name === name ? { ...e, enabled: Boolean(enabled), conflicts: 0 } : e))
      return null
    },
    delete_custom_entry: ({ name }) => {
      state.entries = state.entries.filter((e) => e.name !== name)
      return null
    },
    backup_custom_folder: async ({ dest }): Promise<BackupInfo> => {
      for (let i = 0; i <= 10; i++) {
        if (i > 0) await sleep(80)
        emit('custom://backup', { filesDone: i * 50, filesTotal: 500, restoring: false })
      }
      const path = typeof dest === 'string' && dest ? dest : `${DATA_DIR}/backups/custom-backup.zip`
      // The name is the archive's own file name, whichever folder it went to.
      return { created: nowSeconds(), name: path.split('/').pop() ?? path, path, size: 61 * MiB }
    },
    list_backups: (): BackupInfo[] => [
      {
        created: now - 3 * 86400,
        name: 'custom-1729000000.zip',
        path: `${DATA_DIR}/backups/custom-1729000000.zip`,
        size: 58 * MiB,
      },
    ],
    restore_custom_backup: (): RestoreReport => ({ files: 500, previous: 'tf/orvex_staging/pre-restore/1729000000' }),
  }

  async function call(cmd: string, args: Args = {}): Promise<unknown> {
    await sleep(CALL_DELAY)
    const handler = commands[cmd]
    if (!handler) throw new Error(`${cmd} is not available in the browser preview`)
    const result = await handler(args ?? {})
    // A copy, so the interface never holds (or changes) the preview's own objects.
    return result === undefined ? null : structuredClone(result)
  }

  return { call, listen, emit, state, commands }
}

export type Preview = ReturnType<typeof createPreview>

const preview = createPreview(readFlags(typeof location === 'undefined' ? '' : location.search))

export function mockCall(cmd: string, args: Args = {}): Promise<unknown> {
  return preview.call(cmd, args)
}

export function mockListen(event: string, handler: Handler): Promise<() => void> {
  return preview.listen(event, handler)
}
