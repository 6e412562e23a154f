// The custom folders as a player fills them by hand: entries directly in tf/custom
// (enabled) and tf/custom_disabled (disabled) that are folders, VPK directory files with
// their numbered part files, or loose files; what lies on disk below both folders, read
// back as a map of paths to content hashes for comparisons before and after; and the
// members of a backup ZIP, read back the same way.
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { inflateRawSync } from 'node:zlib'

const VPK_SIGNATURE = 0x55aa1234
const RECORD_END = 0xffff

export function customFolders(steam) {
  return { enabled: steam.customDir, disabled: join(steam.tfDir, 'custom_disabled') }
}

function write(file, content) {
  mkdirSync(dirname(file), { recursive: true })
  writeFileSync(file, content)
}

/** A folder entry `name` in `folder` holding `files` ({relative path: text or bytes}). */
export function writeFolderEntry(folder, name, files) {
  for (const [path, content] of Object.entries(files)) write(join(folder, name, path), content)
  return join(folder, name)
}

let crcTable = null
function crc32(bytes) {
  crcTable ??= Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  let crc = 0xffffffff
  for (const b of bytes) crc = crcTable[(crc ^ b) & 0xff] ^ (crc >>> 8)
  return (crc ^ 0xffffffff) >>> 0
}

/**
 * The bytes of a version 1 VPK directory file listing `files` ({path: bytes}), whose
 * data lies in `parts` numbered part files (returned with it), one file after another.
 * The tree groups the paths by extension, then folder (" " for none), as the game's
 * own tool writes it.
 */
export function vpkArchive(files, parts = 1) {
  const tree = new Map()
  const data = Array.from({ length: parts }, () => [])
  const offsets = Array(parts).fill(0)
  let i = 0
  for (const [path, content] of Object.entries(files)) {
    const slash = path.lastIndexOf('/')
    const folder = slash < 0 ? ' ' : path.slice(0, slash)
    const file = path.slice(slash + 1)
    const dot = file.lastIndexOf('.')
    const [stem, ext] = dot <= 0 ? [file, ' '] : [file.slice(0, dot), file.slice(dot + 1)]
    const bytes = Buffer.from(content)
    const part = i++ % parts
    const record = Buffer.alloc(18)
    record.writeUInt32LE(crc32(bytes), 0)
    record.writeUInt16LE(0, 4) // no preload bytes
    record.writeUInt16LE(part, 6)
    record.writeUInt32LE(offsets[part], 8)
    record.writeUInt32LE(bytes.length, 12)
    record.writeUInt16LE(RECORD_END, 16)
    data[part].push(bytes)
    offsets[part] += bytes.length
    if (!tree.has(ext)) tree.set(ext, new Map())
    if (!tree.get(ext).has(folder)) tree.get(ext).set(folder, [])
    tree.get(ext).get(folder).push([stem, record])
  }
  const z = (text) => Buffer.from(text + '\0')
  const pieces = []
  for (const [ext, folders] of tree) {
    pieces.push(z(ext))
    for (const [folder, entries] of folders) {
      pieces.push(z(folder))
      for (const [stem, record] of entries) pieces.push(z(stem), record)
      pieces.push(z(''))
    }
    pieces.push(z(''))
  }
  pieces.push(z(''))
  const body = Buffer.concat(pieces)
  const header = Buffer.alloc(12)
  header.writeUInt32LE(VPK_SIGNATURE, 0)
  header.writeUInt32LE(1, 4)
  header.writeUInt32LE(body.length, 8)
  return { directory: Buffer.concat([header, body]), parts: data.map((d) => Buffer.concat(d)) }
}

/** `<base>_dir.vpk` and its parts `<base>_000.vpk`... in `folder`; the directory file's name. */
export function writeVpkEntry(folder, base, files, parts = 1) {
  const vpk = vpkArchive(files, parts)
  write(join(folder, `${base}_dir.vpk`), vpk.directory)
  vpk.parts.forEach((bytes, n) => write(join(folder, `${base}_${String(n).padStart(3, '0')}.vpk`), bytes))
  return `${base}_dir.vpk`
}

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex')
}

/**
 * Every regular file below `dir` as {"a/b.txt": sha256}, paths "/"-separated; top-level
 * items for which `leaveOut(name)` holds are left out (installed packs, say).
 */
export function treeOf(dir, leaveOut = () => false) {
  const out = {}
  if (!existsSync(dir)) return out
  const walk = (sub) => {
    for (const entry of readdirSync(join(dir, sub), { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const rel = sub ? `${sub}/${entry.name}` : entry.name
      if (!sub && leaveOut(entry.name)) continue
      if (entry.isDirectory()) walk(rel)
      else if (entry.isFile()) out[rel] = sha256(readFileSync(join(dir, rel)))
    }
  }
  walk('')
  return out
}

/** Both custom folders' trees, installed packs (top-level "orvex-..." items) left out. */
export function customTrees(steam) {
  const { enabled, disabled } = customFolders(steam)
  const pack = (name) => name.startsWith('orvex-')
  return { custom: treeOf(enabled, pack), custom_disabled: treeOf(disabled, pack) }
}

/** The names directly in `dir`, sorted; [] when it does not exist. */
export function namesIn(dir) {
  return existsSync(dir) ? readdirSync(dir).sort() : []
}

/**
 * The members of a ZIP archive as its central directory lists them, in order:
 * [{name, method, size, sha256}] with each member's content inflated and hashed.
 * Only what a backup of a few small trees needs: no ZIP64, no encryption.
 */
export function zipMembers(file) {
  const zip = readFileSync(file)
  const eocd = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]))
  if (eocd < 0) throw new Error(`${file}: no end of central directory`)
  const count = zip.readUInt16LE(eocd + 10)
  let at = zip.readUInt32LE(eocd + 16)
  const members = []
  for (let i = 0; i < count; i++) {
    if (zip.readUInt32LE(at) !== 0x02014b50) throw new Error(`${file}: central directory entry ${i} is damaged`)
    const method = zip.readUInt16LE(at + 10)
    const compressed = zip.readUInt32LE(at + 20)
    const size = zip.readUInt32LE(at + 24)
    const nameLength = zip.readUInt16LE(at + 28)
    const extraLength = zip.readUInt16LE(at + 30)
    const commentLength = zip.readUInt16LE(at + 32)
    const local = zip.readUInt32LE(at + 42)
    const name = zip.toString('utf8', at + 46, at + 46 + nameLength)
    const dataAt = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28)
    const raw = zip.subarray(dataAt, dataAt + compressed)
    const content = method === 0 ? raw : inflateRawSync(raw)
    if (content.length !== size) throw new Error(`${file}: ${name} holds ${content.length} bytes, not ${size}`)
    members.push({ name, method, size, sha256: sha256(content), text: name.endsWith('.json') ? content.toString('utf8') : undefined })
    at += 46 + nameLength + extraLength + commentLength
  }
  return members
}

/**
 * `count` entries a player gathered by hand, of every kind (HUD and skin folders, VPKs
 * with one to three part files, loose files), every fifth one disabled, the enabled HUDs
 * in conflict over one file. [{name, enabled}], in the order written.
 */
export function fillCustomFolders(steam, count) {
  const { enabled, disabled } = customFolders(steam)
  const entries = []
  for (let n = 1; entries.length < count; n++) {
    const id = String(n).padStart(2, '0')
    const on = n % 5 !== 0
    const dir = on ? enabled : disabled
    let name
    switch (n % 4) {
      case 0:
        name = `skin-${id}`
        writeFolderEntry(dir, name, { [`materials/models/player/item_${n % 6}.vmt`]: `skin ${n}\n` })
        break
      case 1:
        name = writeVpkEntry(dir, `pack${id}`, { [`sound/ui/hitsound_${n % 3}.wav`]: `wav ${n}` }, (n % 3) + 1)
        break
      case 2:
        name = `notes-${id}.txt`
        writeFileSync(join(dir, name), `notes ${n}\n`)
        break
      default:
        name = `hud-${id}`
        writeFolderEntry(dir, name, { 'scripts/hudlayout.res': `hud ${n}\n`, [`resource/ui/panel_${n}.res`]: 'x\n' })
    }
    entries.push({ name, enabled: on })
  }
  return entries
}
