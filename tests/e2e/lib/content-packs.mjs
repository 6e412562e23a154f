// Content packs as the service publishes them and as the program leaves them on disk:
// versions of a pack with their files, the catalogue and manifest replies (file URLs on
// the test CDN's domain names), the CDN's files, and packs already installed (a pack
// folder with its ".orvex-pack.json" marker) for flows that start from them.
import { createHash } from 'node:crypto'
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { cdnUrl } from './cdn.mjs'

const MARKER = '.orvex-pack.json'

function sha256(data) {
  return createHash('sha256').update(data).digest('hex')
}

/** `length` bytes that differ with `seed`: no two files (or versions) share content by chance. */
export function seededBytes(seed, length) {
  const out = Buffer.alloc(length)
  let block = createHash('sha256').update(String(seed)).digest()
  for (let at = 0; at < length; at += block.length) {
    block.copy(out, at, 0, Math.min(block.length, length - at))
    block = createHash('sha256').update(block).digest()
  }
  return out
}

export function textFile(path, text) {
  return { path, content: Buffer.from(text) }
}

export function binaryFile(path, length, seed = path) {
  return { path, content: seededBytes(seed, length) }
}

/** One published version of a pack: its header and files. */
export class PackVersion {
  constructor({ key, name, description = '', version, files, publishedAt = '2024-05-01T12:00:00Z' }) {
    Object.assign(this, { key, name, description, version, files, publishedAt })
  }

  /** The same pack at another version: `change` maps paths to new files (null drops one), `add` appends. */
  next(version, { change = {}, add = [] } = {}) {
    const files = this.files
      .filter((f) => change[f.path] !== null)
      .map((f) => (f.path in change ? { path: f.path, content: change[f.path] } : f))
    return new PackVersion({ ...this, version, files: [...files, ...add] })
  }

  get totalSize() {
    return this.files.reduce((sum, f) => sum + f.content.length, 0)
  }

  get treeHash() {
    const lines = this.files.map((f) => `${f.path}\0${sha256(f.content)}\n`).sort()
    return sha256(lines.join(''))
  }

  /** Where the CDN serves a file of this version. */
  cdnPath(file) {
    return `/packs/${this.key}/${this.version}/${file.path}`
  }

  summary() {
    return {
      key: this.key,
      name: this.name,
      description: this.description,
      version: this.version,
      treeHash: this.treeHash,
      totalSize: this.totalSize,
      fileCount: this.files.length,
      publishedAt: this.publishedAt,
    }
  }

  manifest() {
    return {
      ...this.summary(),
      files: this.files.map((f) => ({ path: f.path, size: f.content.length, sha256: sha256(f.content), url: cdnUrl(this.cdnPath(f)) })),
    }
  }

  /**
   * The CDN's entries for this version's files, written under `folder`; `scripts` maps a
   * file's path to its scripted replies ({first, then}).
   */
  cdnFiles(folder, scripts = {}) {
    const entries = {}
    for (const f of this.files) {
      const source = join(folder, this.key, this.version, f.path)
      mkdirSync(dirname(source), { recursive: true })
      writeFileSync(source, f.content)
      entries[this.cdnPath(f)] = { source, ...(scripts[f.path] ?? {}) }
    }
    return entries
  }

  /** The marker the program writes for this version, in its key order. */
  marker(installedAt = Math.floor(Date.now() / 1000) - 3 * 86400) {
    return {
      key: this.key,
      name: this.name,
      version: this.version,
      treeHash: this.treeHash,
      installedAt,
      files: this.files.map((f) => ({ path: f.path, size: f.content.length, sha256: sha256(f.content) })),
    }
  }

  /** Lays this version out in `dir` as an installed pack: its files and its marker. */
  installInto(dir) {
    for (const f of this.files) {
      mkdirSync(dirname(join(dir, f.path)), { recursive: true })
      writeFileSync(join(dir, f.path), f.content)
    }
    writeFileSync(join(dir, MARKER), JSON.stringify(this.marker(), null, 2))
  }
}

/** The four folders the program keeps for a pack (enabled, disabled, staging, old). */
export function packFolders(steam, key) {
  return {
    enabled: join(steam.customDir, `orvex-${key}`),
    disabled: join(steam.tfDir, 'custom_disabled', `orvex-${key}`),
    staging: join(steam.tfDir, 'orvex_staging', 'packs', key),
    old: join(steam.tfDir, 'orvex_staging', 'packs', `${key}.old`),
  }
}

export function catalogueReply(versions) {
  return { json: { packs: versions.map((v) => v.summary()) } }
}

/** The catalogue lists `versions` (in order); each gets its manifest route. */
export async function publish(service, versions) {
  await service.route('GET', '/api/content/packs', catalogueReply(versions))
  for (const v of versions) await service.route('GET', `/api/content/packs/${v.key}/manifest`, { json: v.manifest() })
}

export function readMarker(dir) {
  const file = join(dir, MARKER)
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null
}

/** Every regular file below `dir` ("/"-separated, sorted), the marker included. */
export function filesBelow(dir) {
  if (!existsSync(dir)) return []
  const out = []
  const walk = (sub) => {
    for (const entry of readdirSync(join(dir, sub), { withFileTypes: true })) {
      const rel = sub ? `${sub}/${entry.name}` : entry.name
      if (entry.isDirectory()) walk(rel)
      else if (entry.isFile()) out.push(rel)
    }
  }
  walk('')
  return out.sort()
}

/** Differences between a pack folder and a version: [] when the folder holds exactly its files and marker. */
export function differencesFrom(dir, version) {
  const problems = []
  const wanted = [...version.files.map((f) => f.path), MARKER].sort()
  const found = filesBelow(dir)
  if (JSON.stringify(found) !== JSON.stringify(wanted)) problems.push(`files ${JSON.stringify(found)}, wanted ${JSON.stringify(wanted)}`)
  for (const f of version.files) {
    const path = join(dir, f.path)
    if (existsSync(path) && !readFileSync(path).equals(f.content)) problems.push(`${f.path} differs from version ${version.version}`)
  }
  const marker = readMarker(dir)
  if (!marker) problems.push('no marker')
  else {
    const { installedAt, ...rest } = marker
    const { installedAt: _, ...expected } = version.marker()
    if (JSON.stringify(rest) !== JSON.stringify(expected)) problems.push(`marker ${JSON.stringify(rest)}`)
    if (!Number.isInteger(installedAt)) problems.push(`marker installedAt ${installedAt}`)
  }
  return problems
}

export function inode(path) {
  return lstatSync(path).ino
}

/** A byte count as the interface writes it (sizes in toasts, facts and figures). */
export function formatBytes(bytes) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB']
  let value = bytes
  let unit = 0
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024
    unit += 1
  }
  return `${value >= 100 || unit === 0 ? String(Math.round(value)) : value.toFixed(1)} ${units[unit]}`
}

/** What a card shows in each state: its badge and its buttons ("-" marking a disabled one). */
export const CARD_IN_STATE = {
  installed: ['Up to date', ['Verify files', 'Repair', 'Uninstall']],
  outdated: ['Update available', ['Verify files', 'Repair', 'Uninstall', 'Update']],
  disabled: ['Disabled', ['Verify files', 'Repair', 'Uninstall']],
  not_installed: ['Not installed', ['Install']],
}

/**
 * A catalogue of small packs standing in `states` ({key: "installed" | "outdated" |
 * "disabled" | "not_installed"}) on disk: each published at version 2 with one text
 * file, an outdated one installed at version 1. The published versions, in order.
 * (Outdated packs stay so only with the setting "autoUpdateContent" off.)
 */
export function packsInStates(steam, states) {
  return Object.entries(states).map(([key, state]) => {
    const pack = new PackVersion({
      key,
      name: `Orvex ${key.replace(/(^|-)\w/g, (m) => m.toUpperCase())}`,
      description: `Everything the ${key} pack brings to Orvex servers.`,
      version: '2',
      files: [textFile(`scripts/${key}.txt`, `${key} 2\n`)],
    })
    const folders = packFolders(steam, key)
    if (state === 'installed') pack.installInto(folders.enabled)
    else if (state === 'disabled') pack.installInto(folders.disabled)
    else if (state === 'outdated') pack.next('1', { change: { [`scripts/${key}.txt`]: Buffer.from(`${key} 1\n`) } }).installInto(folders.enabled)
    else if (state !== 'not_installed') throw new Error(`no pack state ${state}`)
    return pack
  })
}

// The twelve keys with their own art, each in a state that gives its card other buttons:
// the packs of the layout flows.
export const TWELVE_PACK_STATES = {
  core: 'installed',
  maps: 'outdated',
  mvm: 'disabled',
  ultimate: 'not_installed',
  hud: 'installed',
  upgrades: 'outdated',
  'mvm-hud': 'not_installed',
  particles: 'installed',
  brand: 'not_installed',
  images: 'disabled',
  menu: 'not_installed',
  spray: 'installed',
}
