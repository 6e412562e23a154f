// Fixed tables and decisions of the content packs view.
import { isActivePhase } from '@/lib/query'
import type { ContentPhase, ContentProgress, PackStatus, PackStatusEntry } from '@/lib/types'

export const PackStatusBadges: Record<PackStatus, { label: string; className: string }> = {
  not_installed: { label: 'Not installed', className: 'bg-muted text-muted-foreground' },
  installed: { label: 'Up to date', className: 'bg-success/15 text-success-text' },
  outdated: { label: 'Update available', className: 'bg-brand text-brand-foreground' },
  disabled: { label: 'Disabled', className: 'bg-muted text-muted-foreground' },
  removed: { label: 'No longer offered', className: 'bg-destructive/15 text-destructive-text' },
}

export const PhaseLabels: Record<ContentPhase, string> = {
  fetching: 'Fetching manifest',
  planning: 'Comparing files',
  staging: 'Reusing unchanged files',
  downloading: 'Downloading',
  verifying: 'Verifying',
  installing: 'Installing',
  done: 'Done',
  cancelled: 'Cancelled',
  failed: 'Failed',
}

export const ItemQualityColours = {
  collectors: '#aa0000',
  community: '#70b04a',
  genuine: '#4d7455',
  haunted: '#38f3ab',
  strange: '#cf6a32',
  unique: '#ffd700',
  unusual: '#8650ac',
  valve: '#a50f79',
  vintage: '#476291',
} as const

type Quality = keyof typeof ItemQualityColours
export type Team = 'blu' | 'grn' | 'red' | 'ylw' | 'night' | 'orvex'

export const PackArt: Record<string, { fill: Quality | `#${string}`; team: Team }> = {
  core: { fill: 'vintage', team: 'blu' },
  maps: { fill: 'genuine', team: 'grn' },
  mvm: { fill: 'collectors', team: 'red' },
  ultimate: { fill: 'unique', team: 'ylw' },
  hud: { fill: 'strange', team: 'night' },
  upgrades: { fill: 'haunted', team: 'blu' },
  'mvm-hud': { fill: 'collectors', team: 'red' },
  particles: { fill: 'unusual', team: 'grn' },
  brand: { fill: '#4bdeff', team: 'orvex' },
  images: { fill: 'community', team: 'red' },
  menu: { fill: 'valve', team: 'ylw' },
  spray: { fill: 'genuine', team: 'grn' },
}

const hasArt = (key: string) => Object.prototype.hasOwnProperty.call(PackArt, key)

const TEAM_TILE: Record<'blu' | 'grn' | 'red' | 'ylw', Quality> = { blu: 'vintage', grn: 'genuine', red: 'collectors', ylw: 'unique' }
const HASHED_TEAMS = ['ylw', 'blu', 'grn', 'red'] as const

export function packTeam(key: string): Team {
  if (hasArt(key)) return PackArt[key].team
  let h = 0
  for (let i = 0; i < key.length; i++) h = (h * 31 + key.charCodeAt(i)) % 9973
  return HASHED_TEAMS[h % 4]
}

/** The tile's background colour. */
export function packFill(key: string): string {
  if (hasArt(key)) {
    const fill = PackArt[key].fill
    return fill.startsWith('#') ? fill : ItemQualityColours[fill as Quality]
  }
  const team = packTeam(key) as keyof typeof TEAM_TILE
  return ItemQualityColours[TEAM_TILE[team]]
}

export function packHasArt(key: string): boolean {
  return hasArt(key)
}

/** The colour a card's progress bar takes from its team. */
export function teamFill(team: Team): string {
  return team === 'night' || team === 'orvex' ? 'var(--brand)' : `var(--ln-${team})`
}

/** The tile's letter for packs without art: the name's first letter after a leading "Orvex ". */
export function packLetter(name: string, key: string): string {
  const rest = (name || key).replace(/^orvex\s+/i, '').trim()
  const first = Array.from(rest)[0]
  return first ? first.toUpperCase() : '?'
}

export interface HeadlineInput {
  hasData: boolean
  offline: boolean
  packCount: number
  running: boolean
  tf2Found: boolean
  toGet: number
  updates: number
}

export function contentHeadline(input: HeadlineInput): { headline: string; blurb: string } {
  if (!input.hasData) return { headline: 'Checking packs', blurb: "Looking at what's installed and what Orvex offers." }
  if (!input.tf2Found) return { headline: 'Find TF2 first', blurb: 'Set your Team Fortress 2 folder in Settings to install content.' }
  if (input.running) return { headline: 'Downloading', blurb: 'You can switch pages while the packs install.' }
  // Without the pack list nothing says whether the installed packs are the ones Orvex servers use.
  if (input.offline) {
    return {
      headline: 'No pack list',
      blurb: "Orvex can't be reached right now, so there's no pack list. Try Refresh in a moment.",
    }
  }
  if (input.packCount === 0) {
    return { headline: 'No packs yet', blurb: 'Orvex servers need no extra content right now, so you can join without downloads.' }
  }
  if (input.toGet > 0) {
    const n = input.toGet
    const headline =
      input.updates === n ? n + ' ' + (n === 1 ? 'update' : 'updates') + ' ready' : n + ' ' + (n === 1 ? 'pack' : 'packs') + ' to get'
    return {
      headline,
      blurb: 'Pre-install the materials, models, sounds and maps Orvex servers use, so joining needs no downloads.',
    }
  }
  return { headline: 'Ready to play', blurb: 'Everything Orvex servers use is installed, so you join without waiting for downloads.' }
}

export function isPackRunning(pack: PackStatusEntry, progress: ContentProgress | undefined): boolean {
  return pack.busy || isActivePhase(progress?.phase)
}

/** Packs with something to download that are not already being worked on. */
export function packsToGet(packs: readonly PackStatusEntry[], progress: ReadonlyMap<string, ContentProgress>): PackStatusEntry[] {
  return packs.filter(
    (pack) =>
      pack.remote !== null &&
      (pack.status === 'outdated' || pack.status === 'not_installed') &&
      !isPackRunning(pack, progress.get(pack.key)),
  )
}

/** Bytes done and in all over every pack operation still running, listed or not. */
export function aggregateProgress(progress: ReadonlyMap<string, ContentProgress>): { done: number; total: number } {
  let done = 0
  let total = 0
  for (const entry of progress.values()) {
    if (!isActivePhase(entry.phase)) continue
    done += entry.bytesDone
    total += entry.bytesTotal
  }
  return { done, total }
}

export type CardAction =
  | { kind: 'cancel' }
  | { kind: 'verify' | 'repair' | 'uninstall' | 'install' | 'update'; enabled: boolean }

export function cardActions(pack: PackStatusEntry, busy: boolean, tf2Found: boolean): CardAction[] {
  if (busy) return [{ kind: 'cancel' }]
  const actions: CardAction[] = []
  const remote = pack.remote !== null
  if (pack.local) {
    actions.push({ kind: 'verify', enabled: remote && tf2Found })
    actions.push({ kind: 'repair', enabled: remote && tf2Found })
    actions.push({ kind: 'uninstall', enabled: true })
  }
  if (remote && pack.status !== 'installed' && pack.status !== 'disabled') {
    actions.push({ kind: pack.status === 'outdated' ? 'update' : 'install', enabled: tf2Found })
  }
  return actions
}
