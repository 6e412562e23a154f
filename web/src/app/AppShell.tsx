import { useCallback, useState, type CSSProperties } from 'react'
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

export function AppShell() {
  const [view, navigate] = useCurrentView()
  useContentProgressFeed()
  useLiveConnection()
  useNativeEvent('auth://error', useCallback(signInFailed, []))
  const [bannerRoom, setBannerRoom] = useState<string | null>(null)
  const View = VIEWS[view]
  const room = bannerRoom === null ? undefined : ({ '--ln-banner-room': bannerRoom } as CSSProperties)
  return (
    <div className="flex h-full flex-col bg-background text-foreground" style={room}>
      <div className="flex min-h-0 flex-1">
        <Sidebar view={view} onNavigate={navigate} />
        <main className="flex min-w-0 flex-1 flex-col" data-view={view}>
          <View />
        </main>
      </div>
      <UpdateReadyBanner onRoomChange={setBannerRoom} />
      <AutoUpdateOnStart />
    </div>
  )
}
