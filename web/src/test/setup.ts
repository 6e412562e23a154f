import { configure } from '@testing-library/react'
import { afterEach } from 'vitest'

// Waits for the page to settle, not for a deadline: a loaded machine may take several seconds.
configure({ asyncUtilTimeout: 5000 })

// jsdom has no media queries; tests switch the colour preference through this stub.

type Listener = (event: MediaQueryListEvent) => void

const lists = new Set<{ media: string; listeners: Set<Listener> }>()
let systemDark = false

export function setSystemDark(dark: boolean): void {
  systemDark = dark
  for (const list of lists) {
    if (list.media.includes('prefers-color-scheme: dark')) {
      for (const l of [...list.listeners]) l({ matches: dark, media: list.media } as MediaQueryListEvent)
    }
  }
}

Object.defineProperty(window, 'matchMedia', {
  configurable: true,
  writable: true,
  value: (media: string) => {
    const entry = { media, listeners: new Set<Listener>() }
    lists.add(entry)
    return {
      media,
      get matches() {
        return media.includes('prefers-color-scheme: dark') ? systemDark : false
      },
      onchange: null,
      addEventListener: (_: string, l: Listener) => entry.listeners.add(l),
      removeEventListener: (_: string, l: Listener) => entry.listeners.delete(l),
      addListener: (l: Listener) => entry.listeners.add(l),
      removeListener: (l: Listener) => entry.listeners.delete(l),
      dispatchEvent: () => true,
    }
  },
})

afterEach(() => {
  systemDark = false
})

// jsdom lays nothing out, so every box measures 0 x 0. A view's page body reports
// a tall viewport instead, so the lists it scrolls draw all their rows here.
const layoutFree = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight')
Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
  configurable: true,
  get(this: HTMLElement) {
    if (this.hasAttribute('data-page-body')) return 100_000
    return layoutFree?.get?.call(this) ?? 0
  },
})
