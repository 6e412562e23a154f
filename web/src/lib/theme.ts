// The colour theme: the one value the interface keeps in the web view's storage.
import { useSyncExternalStore } from 'react'

export type Theme = 'light' | 'dark' | 'system'
export type ResolvedTheme = 'light' | 'dark'

export const THEME_STORAGE_KEY = 'theme'
const DARK_QUERY = '(prefers-color-scheme: dark)'

export interface ThemeSnapshot {
  theme: Theme
  resolvedTheme: ResolvedTheme
}

function storage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage
  } catch {
    return undefined
  }
}

/** Anything but a known value, and any storage failure, reads as "dark". */
export function readStoredTheme(): Theme {
  try {
    const value = storage()?.getItem(THEME_STORAGE_KEY)
    if (value === 'light' || value === 'dark' || value === 'system') return value
  } catch {
    // Storage may be unavailable or refuse access; the default stands.
  }
  return 'dark'
}

function prefersDark(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches
}

export function resolveTheme(theme: Theme, systemDark: boolean = prefersDark()): ResolvedTheme {
  if (theme === 'system') return systemDark ? 'dark' : 'light'
  return theme
}

let current: ThemeSnapshot = { theme: readStoredTheme(), resolvedTheme: 'dark' }
current = { theme: current.theme, resolvedTheme: resolveTheme(current.theme) }
const listeners = new Set<() => void>()

export function applyTheme(): void {
  const resolvedTheme = resolveTheme(current.theme)
  if (resolvedTheme !== current.resolvedTheme) current = { theme: current.theme, resolvedTheme }
  if (typeof document !== 'undefined') {
    const root = document.documentElement
    root.classList.toggle('dark', resolvedTheme === 'dark')
    root.classList.toggle('light', resolvedTheme === 'light')
    root.style.colorScheme = resolvedTheme
  }
  for (const listener of [...listeners]) listener()
}

export function setTheme(theme: Theme): void {
  current = { theme, resolvedTheme: resolveTheme(theme) }
  try {
    storage()?.setItem(THEME_STORAGE_KEY, theme)
  } catch {
    // Not kept, but still applied for this page's life.
  }
  applyTheme()
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener)
  const media = typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null
  const onSystemChange = () => {
    if (current.theme === 'system') applyTheme()
  }
  media?.addEventListener('change', onSystemChange)
  return () => {
    listeners.delete(listener)
    media?.removeEventListener('change', onSystemChange)
  }
}

export const ThemeStore = {
  get: (): ThemeSnapshot => current,
  subscribe,
  setTheme,
  apply: applyTheme,
}

export function useTheme(): ThemeSnapshot & { setTheme: (theme: Theme) => void } {
  const snapshot = useSyncExternalStore(subscribe, ThemeStore.get, ThemeStore.get)
  return { ...snapshot, setTheme }
}
