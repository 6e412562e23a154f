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

// Larger data sets for the preview flags "large" and "many-servers": enough
// packs, entries and servers that no view fits in the window.

const LARGE_PACKS: [key: string, name: string, status: PackStatusEntry['status']][] = [
  ['ultimate', 'Orvex Ultimate', 'not_installed'],
  ['hud', 'Orvex HUD', 'outdated'],
  ['upgrades', 'Orvex Upgrades', 'installed'],
  ['mvm-hud', 'Orvex MvM HUD', 'disabled'],
  ['particles', 'Orvex Particles', 'not_installed'],
  ['brand', 'Orvex Brand', 'removed'],
  ['images', 'Orvex Images', 'outdated'],
  ['menu', 'Orvex Menu', 'not_installed'],
  ['spray', 'Orvex Sprays', 'installed'],
]

/** The three samples and nine more, one for each pack that has its own art; the last one is installed. */
export function largePacks(now: number): PackStatusEntry[] {
  const more = LARGE_PACKS.map(([key, name, status], i): PackStatusEntry => {
    const size = (20 + 13 * i) * MiB
    const files = 40 + 17 * i
    const latest = remote(key, name, `Extra ${name.slice(6).toLowerCase()} for the Orvex servers that use them.`, '2024.10.12', size, files)
    const installed = { version: status === 'outdated' ? '2024.08.01' : latest.version, treeHash: `${key}-old`, installedAt: now - (i + 1) * DAY, size, fileCount: files }
    return {
      key,
      name,
      description: latest.description,
      remote: status === 'removed' ? null : latest,
      local: status === 'not_installed' ? null : installed,
      status,
      busy: false,
    }
  })
  return [...samplePacks(now), ...more]
}

/** Entry names of about 22 characters, the kind that made conflict lines overflow. */
export const LONG_ENTRY_NAMES = ['budhud-community-build', 'rayshud-streamer-fixes', 'improved-default-icons', 'competitive-sound-pack']

const LARGE_TYPES: CustomEntry['contentType'][] = ['hud', 'hitsound', 'map', 'skin', 'sound', 'config', 'other']

/** Forty entries: the six samples, the four long names and thirty more, the last five of them disabled. */
export function largeEntries(now: number): CustomEntry[] {
  const base = sampleEntries(now)
  const made = (name: string, i: number, extra: Partial<CustomEntry> = {}): CustomEntry => ({
    name,
    kind: i % 5 === 0 ? 'vpk' : 'folder',
    enabled: true,
    contentType: LARGE_TYPES[i % LARGE_TYPES.length],
    size: Math.round((0.5 + i * 1.7) * MiB),
    fileCount: 3 + i * 11,
    modified: now - (i + 1) * 5 * HOUR,
    chunks: i % 5 === 0 ? [`${name}_000.vpk`] : [],
    conflicts: 0,
    ...extra,
  })
  const long = LONG_ENTRY_NAMES.map((name, i) => made(name, i, { conflicts: 3 }))
  const others = Array.from({ length: 30 }, (_, i) => made(`extra-entry-${String(i + 1).padStart(2, '0')}`, i + 4, { enabled: i < 25 }))
  const all = [...base, ...long, ...others]
  // The listing puts the enabled folder first, then the disabled one, each by name.
  const byName = (a: CustomEntry, b: CustomEntry) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)
  return [...all.filter((e) => e.enabled).sort(byName), ...all.filter((e) => !e.enabled).sort(byName)]
}

/** Conflict lines of every shape: short and long paths, with two short or four long entry names. */
export function largeConflicts(): CustomConflict[] {
  const deep = 'materials/models/player/items/all_class/community/very_long_folder_name/shiny_variant_texture_normal.vtf'
  return [
    ...sampleConflicts(),
    { path: 'resource/ui/hudammoweapons.res', entries: LONG_ENTRY_NAMES },
    { path: deep, entries: [HUD_ENTRY, SKIN_ENTRY] },
    { path: deep.replace('normal', 'phong'), entries: LONG_ENTRY_NAMES },
    { path: 'sound/ui/hitsound.wav', entries: LONG_ENTRY_NAMES.slice(0, 2) },
  ]
}

const REGIONS: [region: string, countryId: string, host: string][] = [
  ['North America', 'US', '203.0.113'],
  ['Europe', 'DE', '198.51.100'],
  ['Asia', 'SG', '192.0.2'],
  ['South America', 'BR', '203.0.113'],
  ['Oceania', 'AU', '198.51.100'],
  ['Africa', 'ZA', '192.0.2'],
]

const MODES: [mode: string, map: string, mapName: string][] = [
  ['Payload', 'pl_badwater', 'Badwater Basin'],
  ['5CP', 'cp_granary_pro', 'Granary'],
  ['KOTH', 'koth_product_final', 'Product'],
  ['MvM', 'mvm_rottenburg', 'Rottenburg'],
  ['CTF', 'ctf_turbine', 'Turbine'],
]

/** `count` servers after the six samples; every seventh one is offline. Addresses stay in the documentation ranges. */
export function generatedServers(count: number): Server[] {
  const made = Array.from({ length: count }, (_, i): Server => {
    const n = i + 7
    const [region, countryId, net] = REGIONS[i % REGIONS.length]
    const [mode, map, mapName] = MODES[i % MODES.length]
    const live = i % 7 !== 6
    const slots = 24
    return {
      id: `#${n}`,
      serverId: `srv${n}`,
      alias: '',
      address: `${net}.${(i % 250) + 1}:${27015 + Math.floor(i / 250)}`,
      region,
      countryId,
      live,
      featured: false,
      tags: [],
      state: live ? { map, mapName, hostname: `Orvex #${n} | ${mode}`, players: (i * 7) % (slots + 1), slots, bots: 0, locked: i % 11 === 0, status: 'online' } : null,
    }
  })
  return [...sampleServers(), ...made]
}
