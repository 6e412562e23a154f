// One query definition per cache key; views and the shell share them.
import { queryOptions } from '@tanstack/react-query'
import { invokeCommand } from '@/lib/bridge'
import type {
  Account,
  AppInfo,
  ContentListing,
  CustomListing,
  GameDetection,
  Notification,
  Server,
  Settings,
  UpdateStatus,
} from '@/lib/types'
import { QueryKeys } from './keys'

export const accountQuery = queryOptions({
  queryKey: QueryKeys.account,
  queryFn: () => invokeCommand<Account | null>('get_account'),
})

export const contentQuery = queryOptions({
  queryKey: QueryKeys.content,
  queryFn: () => invokeCommand<ContentListing>('list_content_packs'),
})

export const customQuery = queryOptions({
  queryKey: QueryKeys.custom,
  queryFn: () => invokeCommand<CustomListing>('list_custom_entries'),
  retry: false,
})

export const gameQuery = queryOptions({
  queryKey: QueryKeys.game,
  queryFn: () => invokeCommand<GameDetection>('detect_game'),
})

export const infoQuery = queryOptions({
  queryKey: QueryKeys.info,
  queryFn: () => invokeCommand<AppInfo>('app_info'),
})

/** Runs only while the account query holds a signed-in result. */
export function notificationsQuery(signedIn: boolean) {
  return queryOptions({
    queryKey: QueryKeys.notifications,
    queryFn: () => invokeCommand<Notification[]>('get_notifications'),
    enabled: signedIn,
  })
}

/** The polling interval comes from the live connection's status. */
export function serversQuery(refetchInterval: number) {
  return queryOptions({
    queryKey: QueryKeys.servers,
    queryFn: () => invokeCommand<Server[]>('list_servers'),
    refetchInterval,
  })
}

export const settingsQuery = queryOptions({
  queryKey: QueryKeys.settings,
  queryFn: () => invokeCommand<Settings>('get_settings'),
})

/** Never stale: after the first answer only "updater://status" changes it. */
export const updateQuery = queryOptions({
  queryKey: QueryKeys.update,
  queryFn: () => invokeCommand<UpdateStatus>('update_status'),
  staleTime: Infinity,
})
