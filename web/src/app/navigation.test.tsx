import { act, renderHook } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { useCurrentView, viewFromHash } from './navigation'

afterEach(() => window.history.replaceState(null, '', '/'))

describe('hash routing', () => {
  it.each([
    ['#servers', 'servers'],
    ['#settings', 'settings'],
    ['#custom', 'custom'],
    ['', 'content'],
    ['#', 'content'],
    ['#nowhere', 'content'],
    ['#Servers', 'content'],
  ])('%j shows %s', (hash, view) => {
    expect(viewFromHash(hash)).toBe(view)
  })

  it('starts from the URL, follows hashchange, and replaces the hash without a history entry', () => {
    window.history.replaceState(null, '', '/?mock=no-tf2#servers')
    const { result } = renderHook(() => useCurrentView())
    expect(result.current[0]).toBe('servers')

    const length = window.history.length
    const hashchange = vi.fn()
    window.addEventListener('hashchange', hashchange)
    act(() => result.current[1]('account'))
    expect(result.current[0]).toBe('account')
    expect(window.location.hash).toBe('#account')
    expect(window.location.search).toBe('?mock=no-tf2')
    expect(window.history.length).toBe(length)

    act(() => {
      window.location.hash = '#settings'
      window.dispatchEvent(new HashChangeEvent('hashchange'))
    })
    expect(result.current[0]).toBe('settings')
    window.removeEventListener('hashchange', hashchange)
  })
})
