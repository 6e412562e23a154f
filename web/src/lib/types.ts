// Records exchanged with the native side, as the commands and events send them.

export interface AppError {
  code: string
  message: string
}

export interface AppInfo {
  version: string
  platform: string
  arch: string
  logDir: string | null
  updaterConfigured: boolean
}

export interface FavoriteServer {
  address: string
  name: string
}

export interface Settings {
  tf2Path: string | null
  launchOptions: string
  concurrency: number
  autoUpdateContent: boolean
  closeToTray: boolean
  siteUrl: string
  favorites: FavoriteServer[]
}

export interface SettingsPatch {
  tf2Path?: string | null
  launchOptions?: string
  concurrency?: number
  autoUpdateContent?: boolean
  closeToTray?: boolean
}

export type UpdatePhase = 'idle' | 'checking' | 'upToDate' | 'downloading' | 'ready' | 'error'

export interface UpdateStatus {
  configured: boolean
  currentVersion: string
  phase: UpdatePhase
  version?: string
  downloaded?: number
  total?: number | null
  notes?: string | null
  message?: string
}

export interface Tf2Install {
  gameDir: string
  tfDir: string
  customDir: string
  patchVersion: string | null
  source: 'manual' | 'auto'
}

export interface GameDetection {
  steamRoots: string[]
  libraries: { path: string; hasTf2: boolean }[]
  candidates: string[]
  install: Tf2Install | null
  error: string | null
  platform: string
}

export interface ServerState {
  map: string
  mapName: string
  hostname: string
  players: number
  slots: number
  bots: number
  locked: boolean
  status: string
}

export interface Server {
  id: string
  serverId: string
  alias: string
  address: string
  region: string
  countryId: string
  live: boolean
  featured: boolean
  tags: string[]
  state: ServerState | null
}

export interface AccountUser {
  id: string
  name: string
  image: string | null
  role: string
  steamId: string | null
}

export interface Account {
  user: AccountUser
  balances: Record<string, number | null>
  unreadNotifications: number
  plus: boolean
  level: unknown
}

export interface Notification {
  id: string
  title: string
  message: string
  category: string
  createdAt: string
  read: boolean
}

export interface ClientErrorReport {
  message: string
  name?: string | null
  requestId?: string | null
  route?: string | null
  stack?: string | null
}

export interface LiveStreamEnd {
  status: number
  retryAfter: string | null
}

export type PackStatus = 'not_installed' | 'installed' | 'outdated' | 'disabled' | 'removed'

export interface RemotePack {
  key: string
  name: string
  description: string
  version: string
  treeHash: string
  totalSize: number
  fileCount: number
  publishedAt: string
}

export interface LocalPack {
  version: string
  treeHash: string
  installedAt: number
  size: number
  fileCount: number
}

export interface PackStatusEntry {
  key: string
  name: string
  description: string
  remote: RemotePack | null
  local: LocalPack | null
  status: PackStatus
  busy: boolean
}

export interface ContentListing {
  packs: PackStatusEntry[]
  tf2Found: boolean
  offlineReason: string | null
  freeSpace: number | null
}

export type ContentPhase =
  | 'fetching'
  | 'planning'
  | 'staging'
  | 'downloading'
  | 'verifying'
  | 'installing'
  | 'done'
  | 'cancelled'
  | 'failed'

export interface ContentProgress {
  key: string
  phase: ContentPhase
  bytesDone: number
  bytesTotal: number
  filesDone: number
  filesTotal: number
  bytesPerSec: number
  message: string | null
}

export interface InstallReport {
  key: string
  version: string
  downloadedFiles: number
  downloadedBytes: number
  reusedFiles: number
  removedFiles: number
  upToDate: boolean
}

export interface VerifyReport {
  key: string
  ok: boolean
  checked: number
  missing: string[]
  corrupted: string[]
  extra: string[]
}

export type EntryKind = 'folder' | 'vpk' | 'file'
export type ContentType = 'orvex_pack' | 'hud' | 'hitsound' | 'map' | 'skin' | 'sound' | 'config' | 'other'

export interface CustomEntry {
  name: string
  kind: EntryKind
  enabled: boolean
  contentType: ContentType
  size: number
  fileCount: number
  modified: number | null
  chunks: string[]
  conflicts: number
}

export interface CustomConflict {
  path: string
  entries: string[]
}

export interface CustomListing {
  customDir: string
  disabledDir: string
  entries: CustomEntry[]
  conflicts: CustomConflict[]
  conflictCount: number
  totalSize: number
}

export interface BackupInfo {
  path: string
  name: string
  size: number
  created: number
}

export interface BackupProgress {
  filesDone: number
  filesTotal: number
  restoring: boolean
}

export interface RestoreReport {
  files: number
  previous: string | null
}

/** Events the native side sends, with their payloads. */
export interface NativeEvents {
  'auth://changed': boolean
  'auth://error': string
  'content://progress': ContentProgress
  'custom://backup': BackupProgress
  'updater://status': UpdateStatus
}

export type NativeEventName = keyof NativeEvents
