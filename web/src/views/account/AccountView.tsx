import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Bell, LogIn, LogOut, RefreshCw, Shield, WifiOff } from 'lucide-react'
import { useCallback, type ReactNode } from 'react'
import { FigureCard } from '@/components/FigureCard'
import { PageBody } from '@/components/PageBody'
import { PageHeader } from '@/components/PageHeader'
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert'
import { Avatar, AvatarFallback, AvatarImage } from '@/components/ui/avatar'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { Skeleton } from '@/components/ui/skeleton'
import { errorMessage } from '@/lib/bridge'
import {
  QueryKeys,
  accountQuery,
  formatCount,
  formatCredits,
  formatRelativeTime,
  notificationsQuery,
  useCommandMutation,
  useNativeEvent,
} from '@/lib/query'
import type { Account } from '@/lib/types'

/** The service's public site, named in the sign-in text. */
export const PUBLIC_SITE_HOST = 'orvex.tf'

export type AccountScreen = 'loading' | 'unreachable' | 'signedOut' | 'signedIn'

export function accountScreen(query: { isPending: boolean; isError: boolean; data: Account | null | undefined }): AccountScreen {
  if (query.data === undefined) return query.isError ? 'unreachable' : 'loading'
  return query.data === null ? 'signedOut' : 'signedIn'
}

export function initials(name: string): string {
  return name.slice(0, 2).toUpperCase()
}

const BALANCES: { label: string; name: string; format: (n: number) => string }[] = [
  { label: 'Credits', name: 'credits', format: formatCredits },
  { label: 'Gems', name: 'gems', format: formatCount },
  { label: 'Lucky coins', name: 'luckycoins', format: formatCount },
  { label: 'Tokens', name: 'tokens', format: formatCount },
]

export function balanceValue(balances: Account['balances'] | null | undefined, name: string): number {
  const value = balances?.[name]
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}

/** Only an https picture address is shown; anything else falls back to the initials. */
function safeImage(url: string | null): string | undefined {
  if (!url) return undefined
  try {
    return new URL(url).protocol === 'https:' ? url : undefined
  } catch {
    return undefined
  }
}

function Notifications({ account }: { account: Account }) {
  const notifications = useQuery(notificationsQuery(true))
  const items: ReactNode[] = (notifications.data ?? []).map((n) => (
    <li key={n.id} className="flex items-center justify-between gap-4 px-4 py-3">
      <div className="min-w-0">
        <p className="font-medium">{n.title}</p>
        <p className="truncate text-sm text-muted-foreground">{n.message}</p>
      </div>
      <span className="shrink-0 text-xs text-muted-foreground">{formatRelativeTime(n.createdAt)}</span>
    </li>
  ))
  if (notifications.isError) {
    items.push(
      <li key="error" role="alert" className="flex items-center justify-between gap-4 px-4 py-3">
        <p className="min-w-0 text-sm text-destructive">{"Couldn't load notifications: " + errorMessage(notifications.error)}</p>
        <Button variant="outline" size="sm" onClick={() => void notifications.refetch()}>
          <RefreshCw />
          Try again
        </Button>
      </li>,
    )
  }
  if (notifications.data?.length === 0) {
    items.push(
      <li key="empty" className="px-4 py-3 text-center text-sm text-muted-foreground">
        You're all caught up.
      </li>,
    )
  }
  return (
    <section className="flex flex-col gap-3" aria-labelledby="notifications-heading">
      <h2 id="notifications-heading" className="flex items-center gap-2 font-semibold">
        <Bell className="size-4" aria-hidden="true" />
        Unread notifications
        <Badge variant="secondary">{account.unreadNotifications}</Badge>
      </h2>
      {items.length > 0 && <ul className="divide-y rounded-2xl border">{items}</ul>}
    </section>
  )
}

function SignedIn({ account }: { account: Account }) {
  const { user } = account
  return (
    <PageBody className="flex flex-col gap-6">
      <div className="flex items-center gap-4">
        <Avatar className="size-14">
          <AvatarImage src={safeImage(user.image)} alt="" />
          <AvatarFallback className="text-base">{initials(user.name)}</AvatarFallback>
        </Avatar>
        <div className="min-w-0">
          <div className="flex flex-wrap items-center gap-2">
            <span className="text-lg font-semibold">{user.name}</span>
            {account.plus && <Badge className="bg-brand text-brand-foreground">Orvex+</Badge>}
            {user.role !== 'user' && <Badge variant="outline">{user.role}</Badge>}
          </div>
          {user.steamId !== null && <p className="selectable font-mono text-xs text-muted-foreground">{user.steamId}</p>}
        </div>
      </div>
      <div className="grid grid-cols-4 gap-3">
        {BALANCES.map((b) => (
          <FigureCard key={b.name} label={b.label} value={b.format(balanceValue(account.balances, b.name))} />
        ))}
      </div>
      <Notifications account={account} />
    </PageBody>
  )
}

export function AccountView() {
  const client = useQueryClient()
  const account = useQuery(accountQuery)
  const refresh = useCallback(() => {
    void client.invalidateQueries({ queryKey: QueryKeys.account })
    void client.invalidateQueries({ queryKey: QueryKeys.notifications })
  }, [client])
  useNativeEvent('auth://changed', refresh)
  const signIn = useCommandMutation('start_sign_in', [], { success: () => "Continue in your browser. You'll be brought back here." })
  const signOut = useCommandMutation('sign_out', [QueryKeys.account, QueryKeys.notifications])
  const screen = accountScreen(account)

  if (screen === 'loading') {
    return (
      <>
        <PageHeader title="Account" />
        <PageBody>
          <Skeleton className="h-40" />
        </PageBody>
      </>
    )
  }

  if (screen === 'unreachable') {
    return (
      <>
        <PageHeader title="Account" />
        <PageBody className="flex flex-col gap-4">
          <Alert>
            <WifiOff />
            <AlertTitle>Can't reach Orvex</AlertTitle>
            <AlertDescription>
              <span>Your session is kept. Retry once Orvex is reachable again.</span>
              <span className="font-mono text-xs">{errorMessage(account.error)}</span>
            </AlertDescription>
          </Alert>
          <div className="flex gap-2">
            <Button disabled={account.isFetching} onClick={() => void account.refetch()}>
              <RefreshCw />
              Retry
            </Button>
            <Button variant="outline" disabled={signOut.isPending} onClick={() => signOut.run()}>
              <LogOut />
              Sign out
            </Button>
          </div>
        </PageBody>
      </>
    )
  }

  if (screen === 'signedOut') {
    return (
      <>
        <PageHeader title="Account" description="Optional. Content and servers work without an account." />
        <PageBody className="flex items-center justify-center">
          <div className="flex max-w-sm flex-col items-center gap-3 text-center">
            <span className="flex size-12 items-center justify-center rounded-full border">
              <Shield className="size-5" aria-hidden="true" />
            </span>
            <h2 className="text-lg font-semibold">Sign in with Steam</h2>
            <p className="text-sm text-muted-foreground">
              {'Opens ' + PUBLIC_SITE_HOST + ' in your browser. Your session is stored in the system keychain, never in plain files.'}
            </p>
            <Button disabled={signIn.isPending} onClick={() => signIn.run()}>
              <LogIn />
              Sign in through Steam
            </Button>
          </div>
        </PageBody>
      </>
    )
  }

  return (
    <>
      <PageHeader
        title="Account"
        actions={
          <Button variant="outline" onClick={() => signOut.run()}>
            <LogOut />
            Sign out
          </Button>
        }
      />
      <SignedIn account={account.data as Account} />
    </>
  )
}
