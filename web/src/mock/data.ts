// Sample data of the browser preview. Times are relative to `now` (Unix seconds).
import type {
  Account,
  ContentProgress,
  CustomConflict,
  CustomEntry,
  Notification,
  PackStatusEntry,
  Server,
  Settings,
  UpdateStatus,
} from '@/lib/types'

export const MiB = 1024 * 1024
const HOUR = 3600
const DAY = 86400

export const SITE_ORIGIN = 'https://orvex.example'
export const HOME = '/home/player'
export const DATA_DIR = `${HOME}/.local/share/tf.orvex.desktop`
export const STEAM_ROOT = `${HOME}/.local/share/Steam`
export const TF2_DIR = `${STEAM_ROOT}/steamapps/common/Team Fortress 2`
export const TF_DIR = `${TF2_DIR}/tf`
export const CUSTOM_DIR = `${TF_DIR}/custom`
export const DISABLED_DIR = `${TF_DIR}/custom_disabled`
export const PATCH_VERSION = '9530000'

export const TF2_NOT_FOUND = 'Team Fortress 2 installation not found — set the path in Settings'
export const CANCELLED = 'operation cancelled'

export function sampleSettings(flags: Set<string>): Settings {
  return {
    tf2Path: null,
    launchOptions: '-novid -high +exec autoexec',
    concurrency: 4,
    autoUpdateContent: !flags.has('no-auto-update'),
    closeToTray: true,
    siteUrl: SITE_ORIGIN,
    favorites: [{ address: 'na1.orvex.example:27015', name: 'Orvex #1 | Payload' }],
  }
}

export function sampleUpdateStatus(flags: Set<string>): UpdateStatus {
  if (flags.has('update-ready')) {
    return { configured: true, currentVersion: '0.1.0', phase: 'ready', version: '0.1.1', notes: null }
  }
  if (flags.has('update-downloading')) {
    return {
      configured: true,
      currentVersion: '0.1.0',
      phase: 'downloading',
      version: '0.1.1',
      downloaded: 18 * MiB,
      total: 42 * MiB,
    }
  }
  return { configured: false, currentVersion: '0.1.0', phase: 'idle' }
}

const PUBLISHED_AT = '2024-10-14T12:00:00Z'

function remote(key: string, name: string, description: string, version: string, totalSize: number, fileCount: number) {
  return { key, name, description, version, treeHash: `${key}-${version}`, totalSize, fileCount, publishedAt: PUBLISHED_AT }
}

export function samplePacks(now: number): PackStatusEntry[] {
  const core = remote('core', 'Orvex Core', 'The models, materials and sounds every Orvex server needs.', '2024.10.14', 248 * MiB, 827)
  const maps = remote('maps', 'Orvex Maps', 'Every custom map in the Orvex server rotation, ready before you join.', '2024.10.10', Math.round(1341.44 * MiB), 46)
  const mvm = remote('mvm', 'Orvex MvM', 'Robots, upgrades and sounds of the Orvex Mann vs. Machine servers.', '2024.10.02', 88 * MiB, 120)
  return [
    {
      key: core.key,
      name: core.name,
      description: core.description,
      remote: core,
      local: { version: '2024.09.30', treeHash: 'core-2024.09.30', installedAt: now - 9 * DAY, size: 241 * MiB, fileCount: 812 },
      status: 'outdated',
      busy: false,
    },
    { key: maps.key, name: maps.name, description: maps.description, remote: maps, local: null, status: 'not_installed', busy: false },
    {
      key: mvm.key,
      name: mvm.name,
      description: mvm.description,
      remote: mvm,
      local: { version: mvm.version, treeHash: mvm.treeHash, installedAt: now - 5 * HOUR, size: 88 * MiB, fileCount: 120 },
      status: 'installed',
      busy: false,
    },
  ]
}

export const HUD_ENTRY = 'flawhud'
export const SKIN_ENTRY = 'scout-skins'

export function sampleEntries(now: number): CustomEntry[] {
  const entry = (e: Partial<CustomEntry> & Pick<CustomEntry, 'name'>): CustomEntry => ({
    kind: 'folder',
    enabled: true,
    contentType: 'other',
    size: 0,
    fileCount: 0,
    modified: null,
    chunks: [],
    conflicts: 0,
    ...e,
  })
  return [
    entry({ name: HUD_ENTRY, contentType: 'hud', size: 18 * MiB, fileCount: 412, modified: now - 30 * DAY, conflicts: 2 }),
    entry({
      name: 'hitsounds_dir.vpk',
      kind: 'vpk',
      contentType: 'hitsound',
      size: Math.round(0.4 * MiB),
      fileCount: 2,
      modified: now - 120 * DAY,
      chunks: ['hitsounds_000.vpk'],
    }),
    entry({ name: SKIN_ENTRY, contentType: 'skin', size: 42 * MiB, fileCount: 96, modified: now - 2 * DAY, conflicts: 2 }),
    entry({ name: 'autoexec-configs', contentType: 'config', size: Math.round(0.2 * MiB), fileCount: 7, modified: now - HOUR }),
    entry({ name: 'orvex-core', contentType: 'orvex_pack', size: 241 * MiB, fileCount: 812, modified: now - 9 * DAY }),
    entry({ name: 'old-hud', enabled: false, contentType: 'hud', size: 12 * MiB, fileCount: 380, modified: now - 400 * DAY }),
  ]
}

export function sampleConflicts(): CustomConflict[] {
  return [
    { path: 'resource/ui/hudplayerhealth.res', entries: [HUD_ENTRY, SKIN_ENTRY] },
    { path: 'scripts/hudlayout.res', entries: [HUD_ENTRY, SKIN_ENTRY] },
  ]
}

export function sampleServers(): Server[] {
  const rows: [string, string, string, string, string, [number, number] | null, string, string][] = [
    ['North America', 'US', '203.0.113.10', 'na1.orvex.example', 'pl_upward', [6, 6], 'Upward', 'Orvex #1 | Payload'],
    ['North America', 'CA', '203.0.113.11', '', 'cp_process_final', [18, 24], 'Process', 'Orvex #2 | 5CP'],
    ['Europe', 'DE', '198.51.100.20', 'eu1.orvex.example', 'koth_viaduct', [4, 6], 'Viaduct', 'Orvex #3 | KOTH'],
    ['Europe', 'NL', '198.51.100.21', '', 'mvm_mannworks', [21, 32], 'Mannworks', 'Orvex #4 | MvM'],
    ['Asia', 'SG', '192.0.2.30', 'as1.orvex.example', 'ctf_2fort', [0, 24], '2Fort', 'Orvex #5 | CTF'],
    ['South America', 'BR', '192.0.2.40', '', '', null, '', 'Orvex #6 | Arena'],
  ]
  return rows.map(([region, countryId, host, aliasHost, map, players, mapName, hostname], i) => ({
    id: `#${i + 1}`,
    serverId: `srv${i + 1}`,
    alias: aliasHost ? `${aliasHost}:27015` : '',
    address: `${host}:27015`,
    region,
    countryId,
    live: players !== null,
    featured: i === 0,
    tags: [],
    state: players
      ? { map, mapName, hostname, players: players[0], slots: players[1], bots: 0, locked: false, status: 'online' }
      : null,
  }))
}

export function sampleAccount(): Account {
  return {
    user: { id: 'u1', name: 'Sample Player', image: null, role: 'user', steamId: '76561198000000001' },
    balances: { credits: 125050, gems: 1200, luckycoins: 4575, tokens: 300 },
    unreadNotifications: 3,
    plus: true,
    level: 42,
  }
}

export function sampleNotifications(now: number): Notification[] {
  const at = (secondsAgo: number) => new Date((now - secondsAgo) * 1000).toISOString()
  return [
    { id: 'n1', title: 'Giveaway won', message: 'You won a Mann Co. Supply Crate Key.', category: 'economy', createdAt: at(600), read: false },
    { id: 'n2', title: 'New like', message: 'Someone liked your loadout.', category: 'social', createdAt: at(2 * HOUR), read: false },
    { id: 'n3', title: 'Server update', message: 'Orvex #4 now runs the new MvM mission.', category: 'servers', createdAt: at(DAY), read: false },
  ]
}

export function progress(key: string, phase: ContentProgress['phase'], rest: Partial<ContentProgress> = {}): ContentProgress {
  return { key, phase, bytesDone: 0, bytesTotal: 0, filesDone: 0, filesTotal: 0, bytesPerSec: 0, message: null, ...rest }
}
