import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import {
  NATIVE_PACKAGES_ENV,
  debianLicense,
  formatNotices,
  nativeEntries,
  nativeNotices,
  nativePackageList,
  packageRootOf,
} from './notices'

describe('notices format', () => {
  it('prints each licence text once and refers back to it by number', () => {
    const mit = 'MIT License\r\n\r\nCopyright (c) someone   \n'
    const out = formatNotices('Title', 'Intro.', [
      { name: 'a', version: '1.0.0', license: 'MIT', texts: [mit] },
      { name: 'b', version: '2.0.0', license: 'Apache-2.0', texts: ['Apache text', 'NOTICE text'] },
      { name: 'c', version: '3.0.0', license: 'MIT', texts: ['MIT License\n\nCopyright (c) someone'] },
    ])
    const rule = '='.repeat(72)
    expect(out.split('\n')).toEqual([
      'Title', '', 'Intro.', '',
      rule, 'a 1.0.0', 'License: MIT', '', '[text 1]', 'MIT License', '', 'Copyright (c) someone', '',
      rule, 'b 2.0.0', 'License: Apache-2.0', '', '[text 2]', 'Apache text', '', '[text 3]', 'NOTICE text', '',
      rule, 'c 3.0.0', 'License: MIT', '', '[same as text 1]', '',
    ])
  })

  it.each([
    ['/p/node_modules/react/index.js', '/p/node_modules/react'],
    ['/p/node_modules/@radix-ui/react-dialog/dist/index.mjs', '/p/node_modules/@radix-ui/react-dialog'],
    ['/p/node_modules/a/node_modules/b/lib.js?used', '/p/node_modules/a/node_modules/b'],
    ['\0/p/node_modules/sonner/dist/index.mjs', '/p/node_modules/sonner'],
    ['/p/src/main.tsx', null],
  ])('module %s belongs to %s', (file, root) => {
    expect(packageRootOf(file)).toBe(root)
  })

  it.each([
    ['Format: https://example/dep5\n\nFiles: *\nCopyright: x\nLicense: BSD-2-clause\n\nFiles: a/*\nLicense: MIT', 'BSD-2-clause'],
    ['Format: https://example/dep5\n\nFiles: src/*\nLicense: ISC', 'ISC'],
    ['This package was debianized by someone.\nLicense: Redistribution and use is permitted', 'see the copyright text below'],
  ])('reads the licence of a copyright file', (text, expected) => {
    expect(debianLicense(text)).toBe(expected)
  })

  it('lists a native package whose copyright file is absent with a note instead of failing', () => {
    const docs = mkdtempSync(path.join(tmpdir(), 'docs-'))
    mkdirSync(path.join(docs, 'libcurl4'))
    writeFileSync(path.join(docs, 'libcurl4', 'copyright'), 'Format: x\n\nFiles: *\nLicense: curl\n')
    const entries = nativeEntries(['libcurl4', 'nlohmann-json3-dev', '/opt/lib/libown.so.1'], docs)
    expect(entries[0]).toMatchObject({ name: 'libcurl4', license: 'curl' })
    expect(entries[1]).toMatchObject({ name: 'nlohmann-json3-dev', license: 'unknown' })
    expect(entries[1].texts[0]).toContain('was not present')
    expect(entries[2]).toMatchObject({ name: '/opt/lib/libown.so.1', license: 'unknown' })
    expect(entries).toHaveLength(3)
  })

  it('takes the list the build generated from the program, with the header-only libraries, sorted', () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'native-'))
    const file = path.join(dir, 'native-packages.txt')
    writeFileSync(file, 'libssl3\nlibfmt9\n\nlibc6\nlibfmt9\n')
    expect(nativePackageList({ [NATIVE_PACKAGES_ENV]: file })).toEqual({
      packages: ['libc6', 'libfmt9', 'libssl3', 'nlohmann-json3-dev'],
      generated: true,
    })
    const fallback = nativePackageList({})
    expect(fallback.generated).toBe(false)
    expect(fallback.packages).toEqual(expect.arrayContaining(['libfmt9', 'libidn2-0', 'libglib2.0-0', 'libsoup-3.0-0']))
    expect(fallback.packages).not.toContain('libsodium23')
    expect(nativeNotices(fallback, dir)).toContain('only the libraries it links\ndirectly are named here')
    expect(nativeNotices({ packages: [], generated: true }, dir)).toContain('the libraries those load in turn, found when')
  })
})
