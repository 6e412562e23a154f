import { readFileSync } from 'node:fs'
import path from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setSystemDark } from '@/test/setup'

const root = document.documentElement

function throwingStorage(): Storage {
  const fail = () => {
    throw new DOMException('denied', 'SecurityError')
  }
  return { getItem: fail, setItem: fail, removeItem: fail, clear: fail, key: fail, length: 0 } as unknown as Storage
}

async function freshThemeModule() {
  vi.resetModules()
  return import('./theme')
}

beforeEach(() => {
  localStorage.clear()
  root.className = ''
  root.style.colorScheme = ''
})

afterEach(() => vi.unstubAllGlobals())

describe('reading the stored theme', () => {
  it.each([
    [null, 'dark'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['blue', 'dark'],
  ])('stored %s reads as %s', async (stored, theme) => {
    if (stored !== null) localStorage.setItem('theme', stored)
    const { readStoredTheme } = await freshThemeModule()
    expect(readStoredTheme()).toBe(theme)
  })

  it('falls back to dark when storage throws, and still applies a chosen theme', async () => {
    vi.stubGlobal('localStorage', throwingStorage())
    const { ThemeStore } = await freshThemeModule()
    expect(ThemeStore.get()).toEqual({ theme: 'dark', resolvedTheme: 'dark' })
    expect(() => ThemeStore.setTheme('light')).not.toThrow()
    expect(root.classList.contains('light')).toBe(true)
  })
})

describe('ThemeStore', () => {
  it('follows the system while "system" is stored, until the button picks a theme', async () => {
    localStorage.setItem('theme', 'system')
    setSystemDark(false)
    const { ThemeStore } = await freshThemeModule()
    const listener = vi.fn()
    const off = ThemeStore.subscribe(listener)
    ThemeStore.apply()
    expect(root.classList.contains('light')).toBe(true)
    expect(root.style.colorScheme).toBe('light')

    setSystemDark(true)
    expect(ThemeStore.get().resolvedTheme).toBe('dark')
    expect(root.classList.contains('dark')).toBe(true)
    expect(root.classList.contains('light')).toBe(false)

    ThemeStore.setTheme('dark')
    expect(localStorage.getItem('theme')).toBe('dark')
    setSystemDark(false)
    expect(ThemeStore.get()).toEqual({ theme: 'dark', resolvedTheme: 'dark' })
    expect(listener).toHaveBeenCalled()
    off()
  })
})

describe('the early theme script', () => {
  const script = readFileSync(path.resolve(__dirname, '../../public/theme-init.js'), 'utf8')
  const run = () => new Function(script)()

  it.each([
    [null, false, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', false, 'light'],
    ['system', true, 'dark'],
    ['blue', false, 'dark'],
  ])('stored %s with a dark system %s gives %s', (stored, systemDark, expected) => {
    if (stored !== null) localStorage.setItem('theme', stored)
    setSystemDark(systemDark)
    root.classList.add(expected === 'dark' ? 'light' : 'dark')
    run()
    expect([...root.classList]).toEqual([expected])
    expect(root.style.colorScheme).toBe(expected)
  })

  it('starts dark when storage throws', () => {
    vi.stubGlobal('localStorage', throwingStorage())
    run()
    expect(root.classList.contains('dark')).toBe(true)
  })
})
