import { useCallback, useEffect, useState, type CSSProperties } from 'react'
import { toast } from 'sonner'
import { useContentProgressFeed, useNativeEvent } from '@/lib/query'
import { useLiveConnection } from '@/lib/live'
import { AccountView, ContentView, CustomFolderView, ServersView, SettingsView } from '@/views'
import { AutoUpdateOnStart } from './AutoUpdateOnStart'
import { useCurrentView, type ViewId } from './navigation'
import { Sidebar } from './Sidebar'
import { UpdateReadyBanner } from './UpdateReadyBanner'

const VIEWS: Record<ViewId, () => React.JSX.Element> = {
  content: ContentView,
  custom: CustomFolderView,
  servers: ServersView,
  account: AccountView,
  settings: SettingsView,
}

function signInFailed(code: string): void {
  toast.error('Sign-in failed (' + code + ')')
}

/**
 * False in the first render only. The first commit carries the frame, the sidebar and
 * the TF2 status line, whose detection the document's head asked for before the script
 * loaded; the view, most of the first render's work, follows in the next task. Rendered
 * together, the status line would show its answer only once the whole view was built.
 */
function usePastFirstCommit(): boolean {
  const [past, setPast] = useState(false)
  useEffect(() => setPast(true), [])
  return past
}

export function AppShell() {
  const [view, navigate] = useCurrentView()
  useContentProgressFeed()
  useLiveConnection()
  useNativeEvent('auth://error', useCallback(signInFailed, []))
  const [bannerRoom, setBannerRoom] = useState<string | null>(null)
  const View = VIEWS[view]
  const showView = usePastFirstCommit()
  const room = bannerRoom === null ? undefined : ({ '--ln-banner-room': bannerRoom } as CSSProperties)
  return (
    <div className="flex h-full flex-col bg-background text-foreground" style={room}>
      <div className="flex min-h-0 flex-1">
        <Sidebar view={view} onNavigate={navigate} />
        <main className="flex min-w-0 flex-1 flex-col" data-view={view}>
          {showView && <View />}
        </main>
      </div>
      <UpdateReadyBanner onRoomChange={setBannerRoom} />
      <AutoUpdateOnStart />
    </div>
  )
}
