// Generates the two licence-notice texts of the asset set at build time:
// one for the npm packages whose code or files end up in the bundle, one for
// the native libraries the desktop program links, read from the Debian
// packages' copyright files of the build machine.
//
// Which native libraries: the CMake build lists the Debian packages of every
// library the program loads (ldd on a program with the desktop program's link
// line) and passes the list's path in ORVEX_NATIVE_PACKAGES_FILE. A build without
// it (a plain `npm run build`, the browser preview) falls back to the libraries the
// program links directly, and the notices say so.
import { spawnSync } from 'node:child_process'
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import path from 'node:path'
import type { Plugin } from 'vite'

export const INTERFACE_NOTICES = 'THIRD_PARTY_NOTICES.txt'
export const NATIVE_NOTICES = 'THIRD_PARTY_NOTICES_NATIVE.txt'

const RULE = '='.repeat(72)

export interface NoticeEntry {
  name: string
  version: string
  license: string
  texts: string[]
}

/** Formats entries: each licence text is printed once and referred to by number afterwards. */
export function formatNotices(title: string, intro: string, entries: NoticeEntry[]): string {
  const seen = new Map<string, number>()
  const out: string[] = [title, '', intro, '']
  for (const entry of entries) {
    out.push(RULE, `${entry.name} ${entry.version}`, `License: ${entry.license}`, '')
    for (const raw of entry.texts) {
      const text = normalise(raw)
      const known = seen.get(text)
      if (known !== undefined) {
        out.push(`[same as text ${known}]`, '')
      } else {
        const n = seen.size + 1
        seen.set(text, n)
        out.push(`[text ${n}]`, text, '')
      }
    }
  }
  return out.join('\n')
}

function normalise(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .split('\n')
    .map((l) => l.replace(/\s+$/, ''))
    .join('\n')
    .replace(/^\n+|\n+$/g, '')
}

const LICENCE_FILE = /^(licen[cs]e|copying|notice)([.\-_].*)?$/i

/** The package directory that holds a module file, or null for our own sources. */
export function packageRootOf(file: string): string | null {
  const clean = file.replace(/^\0+/, '').split('?')[0].replace(/\\/g, '/')
  const marker = '/node_modules/'
  const at = clean.lastIndexOf(marker)
  if (at < 0) return null
  const rest = clean.slice(at + marker.length).split('/')
  const depth = rest[0].startsWith('@') ? 2 : 1
  if (rest.length < depth) return null
  return clean.slice(0, at + marker.length) + rest.slice(0, depth).join('/')
}

export function npmEntry(root: string): NoticeEntry {
  const pkg = JSON.parse(readFileSync(path.join(root, 'package.json'), 'utf8'))
  const files = readdirSync(root)
    .filter((f) => LICENCE_FILE.test(f))
    .sort((a, b) => rank(a) - rank(b) || a.localeCompare(b))
  const texts = files.map((f) => readFileSync(path.join(root, f), 'utf8'))
  const license =
    typeof pkg.license === 'string'
      ? pkg.license
      : typeof pkg.license?.type === 'string'
        ? pkg.license.type
        : 'UNKNOWN'
  return {
    name: pkg.name,
    version: pkg.version,
    license,
    texts: texts.length ? texts : ['(The package ships no licence text; see its licence expression above.)'],
  }
}

function rank(file: string): number {
  return /^notice/i.test(file) ? 1 : 0
}

export const NATIVE_PACKAGES_ENV = 'ORVEX_NATIVE_PACKAGES_FILE'

/** Compiled into the program from headers alone, so no library it loads names them. */
export const HEADER_ONLY_PACKAGES = ['nlohmann-json3-dev']

/** The libraries the desktop program links directly, for builds that pass no generated list. */
export const FALLBACK_NATIVE_PACKAGES = [
  'libayatana-appindicator3-1',
  'libbrotli1',
  'libcairo2',
  'libcurl4',
  'libfmt9',
  'libglib2.0-0',
  'libgtk-3-0',
  'libidn2-0',
  'libjavascriptcoregtk-4.1-0',
  'libsecret-1-0',
  'libsoup-3.0-0',
  'libssl3',
  'libwebkit2gtk-4.1-0',
]

export interface NativePackageList {
  /** Debian package names, and paths of libraries no package owns; sorted, no repeats. */
  packages: string[]
  /** True when the list came from the program's own link line. */
  generated: boolean
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

/** The packages to list: the build's generated file when it names one, else the fallback. */
export function nativePackageList(env: Record<string, string | undefined> = process.env): NativePackageList {
  const file = env[NATIVE_PACKAGES_ENV]
  const listed = file
    ? readFileSync(file, 'utf8')
        .split('\n')
        .map((line) => line.trim())
        .filter((line) => line.length > 0)
    : FALLBACK_NATIVE_PACKAGES
  const packages = [...new Set([...listed, ...HEADER_ONLY_PACKAGES])].sort(byCodeUnits)
  return { packages, generated: Boolean(file) }
}

export function debianLicense(copyright: string): string {
  // Machine-readable copyright files name the licence of the whole source in the "Files: *" paragraph.
  const text = copyright.replace(/\r\n?/g, '\n')
  if (!/^Format:/m.test(text.split('\n\n')[0] ?? '')) return 'see the copyright text below'
  const paragraphs = text.split(/\n\s*\n/)
  const pick = (p: string) => /^License:\s*(.+)$/m.exec(p)?.[1].trim()
  const main = paragraphs.find((p) => /^Files:\s*\*\s*$/m.test(p))
  return (main && pick(main)) || pick(text) || 'see the copyright text below'
}

/** Installed versions of the packages, in one dpkg-query run; a package it does not know is left out. */
function dpkgVersions(packages: string[]): Map<string, string> {
  const versions = new Map<string, string>()
  if (packages.length === 0) return versions
  const run = spawnSync('dpkg-query', ['-W', '-f=${Package}\t${Version}\n', ...packages], { encoding: 'utf8' })
  for (const line of (run.stdout ?? '').split('\n')) {
    const [name, version] = line.split('\t')
    if (name && version) versions.set(name.replace(/:.*$/, ''), version)
  }
  return versions
}

export function nativeEntries(packages: string[], docRoot = '/usr/share/doc'): NoticeEntry[] {
  const versions = dpkgVersions(packages.filter((p) => !p.startsWith('/')))
  return packages.map((pkg) => {
    if (pkg.startsWith('/')) {
      return {
        name: pkg,
        version: 'unknown version',
        license: 'unknown',
        texts: ['This library is not from a Debian package; see the licence that came with it.'],
      }
    }
    const file = path.join(docRoot, pkg, 'copyright')
    if (existsSync(file)) {
      const text = readFileSync(file, 'utf8')
      return { name: pkg, version: versions.get(pkg) ?? 'unknown version', license: debianLicense(text), texts: [text] }
    }
    return {
      name: pkg,
      version: 'unknown version',
      license: 'unknown',
      texts: [`The copyright file of ${pkg} was not present when this build was made; see the package's copyright file in the distribution.`],
    }
  })
}

/** The native notices text for a package list. */
export function nativeNotices(list: NativePackageList, docRoot = '/usr/share/doc'): string {
  const intro = list.generated
    ? 'The native program of Orvex Desktop loads the following libraries, as packaged by Debian: every library\n' +
      'of its link line and the libraries those load in turn, found when this build was made.\n' +
      'Each is listed with the Debian package version and its copyright file.'
    : 'The native program of Orvex Desktop links the following libraries, as packaged by Debian.\n' +
      'This build was not given the list of the program\'s own link line, so only the libraries it links\n' +
      'directly are named here, not the ones those load in turn.\n' +
      'Each is listed with the Debian package version and its copyright file.'
  return formatNotices('Orvex Desktop: third-party notices for the native program', intro, nativeEntries(list.packages, docRoot))
}

/** Vite plugin: writes both notices texts next to the bundle. */
export function noticesPlugin(options: { extraPackages?: string[] } = {}): Plugin {
  return {
    name: 'orvex-notices',
    apply: 'build',
    generateBundle(_outputOptions, bundle) {
      const roots = new Set<string>()
      for (const id of this.getModuleIds()) {
        const root = packageRootOf(id)
        if (root) roots.add(root)
      }
      for (const item of Object.values(bundle)) {
        if (item.type !== 'asset') continue
        for (const original of item.originalFileNames ?? []) {
          const root = packageRootOf(path.resolve(original))
          if (root) roots.add(root)
        }
      }
      for (const name of options.extraPackages ?? []) {
        roots.add(path.resolve('node_modules', name).replace(/\\/g, '/'))
      }
      const entries = [...roots]
        .filter((r) => existsSync(path.join(r, 'package.json')))
        .map(npmEntry)
      const unique = new Map(entries.map((e) => [`${e.name}@${e.version}`, e]))
      const sorted = [...unique.values()].sort((a, b) => a.name.localeCompare(b.name) || a.version.localeCompare(b.version))
      this.emitFile({
        type: 'asset',
        fileName: INTERFACE_NOTICES,
        source: formatNotices(
          'Orvex Desktop: third-party notices for the interface',
          'The interface of Orvex Desktop includes the following open-source packages.\nEach is listed with its version, its licence and the licence texts it ships.',
          sorted,
        ),
      })
      this.emitFile({ type: 'asset', fileName: NATIVE_NOTICES, source: nativeNotices(nativePackageList()) })
    },
  }
}
