import { Package, FolderOpen, Server, User, Settings, type LucideIcon } from 'lucide-react'
import { useCallback, useEffect, useState } from 'react'

export type ViewId = 'content' | 'custom' | 'servers' | 'account' | 'settings'

export interface NavigationItem {
  id: ViewId
  label: string
  icon: LucideIcon
}

export const NavigationItems: readonly NavigationItem[] = [
  { id: 'content', label: 'Content', icon: Package },
  { id: 'custom', label: 'Custom folder', icon: FolderOpen },
  { id: 'servers', label: 'Servers', icon: Server },
  { id: 'account', label: 'Account', icon: User },
  { id: 'settings', label: 'Settings', icon: Settings },
]

const IDS = new Set<string>(NavigationItems.map((item) => item.id))
export const DEFAULT_VIEW: ViewId = 'content'

/** The view a URL hash names; anything else shows the content view. */
export function viewFromHash(hash: string): ViewId {
  const id = hash.replace(/^#/, '')
  return IDS.has(id) ? (id as ViewId) : DEFAULT_VIEW
}

/**
 * The current view follows the URL hash. Choosing a view replaces the hash
 * without adding a history entry (and without a hashchange event).
 */
export function useCurrentView(): [ViewId, (view: ViewId) => void] {
  const [view, setView] = useState<ViewId>(() => viewFromHash(window.location.hash))

  useEffect(() => {
    const onHashChange = () => setView(viewFromHash(window.location.hash))
    window.addEventListener('hashchange', onHashChange)
    onHashChange()
    return () => window.removeEventListener('hashchange', onHashChange)
  }, [])

  const choose = useCallback((next: ViewId) => {
    setView(next)
    window.history.replaceState(window.history.state, '', `#${next}`)
  }, [])

  return [view, choose]
}
