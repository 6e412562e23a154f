import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Lock, Play, RefreshCw, Star } from 'lucide-react'
import { forwardRef, memo, useCallback, useMemo, useRef, useState } from 'react'
import { PageBody } from '@/components/PageBody'
import { PageHeader } from '@/components/PageHeader'
import { SpacerRow } from '@/components/SpacerRow'
import { usePageList } from '@/components/page-list'
import { StatusDot } from '@/components/StatusDot'
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { Skeleton } from '@/components/ui/skeleton'
import { errorMessage, type CommandArgs } from '@/lib/bridge'
import { useLivePollInterval } from '@/lib/live'
import { QueryKeys, serversQuery, settingsQuery, useCommandMutation } from '@/lib/query'
import type { FavoriteServer, Server, Settings } from '@/lib/types'
import { cn } from '@/lib/utils'
import { RegionChip } from './RegionChip'
import {
  connectAddress,
  displayName,
  emptyMessage,
  isFavorite,
  isFull,
  mapText,
  playersText,
  regionsOf,
  totals,
  visibleServers,
  type ServerFilter,
} from './servers'

/**
 * Star presses may be answered out of order; only the reply to the latest
 * press describes the favourites as the player left them, so only that one is
 * written into the cached settings.
 */
function useFavoriteToggle() {
  const client = useQueryClient()
  const latest = useRef<CommandArgs | null>(null)
  const skipped = useRef(false)
  const toggle = useCommandMutation<FavoriteServer[]>('toggle_favorite', [], {
    success: (favorites, args) => {
      if (args !== latest.current) {
        skipped.current = true
        return
      }
      client.setQueryData<Settings>(QueryKeys.settings, (settings) => (settings ? { ...settings, favorites } : settings))
    },
    error: (_error, args) => {
      // The latest press failed after an earlier one's reply was set aside: read the stored list again.
      if (args === latest.current && skipped.current) void client.invalidateQueries({ queryKey: QueryKeys.settings })
    },
  })
  const { run } = toggle
  return useCallback(
    (server: Server) => {
      const args = { address: connectAddress(server), name: displayName(server) }
      latest.current = args
      skipped.current = false
      run(args)
    },
    [run],
  )
}

interface ServerRowProps {
  index: number
  server: Server
  favorite: boolean
  onStar: (server: Server) => void
  onConnect: (server: Server) => void
}

/** Memoised: scrolling a long list draws the rows that come into view, not again the ones already there. */
const ServerRow = memo(
  forwardRef<HTMLTableRowElement, ServerRowProps>(function ServerRow({ index, server, favorite, onStar, onConnect }, ref) {
    const name = displayName(server)
    const full = isFull(server)
    const cell = 'px-3 py-2.5 align-middle'
    return (
      <tr ref={ref} data-index={index} className="border-t hover:bg-tint" data-server={server.serverId}>
        <td className={cn(cell, 'pr-0')}>
          <Button variant="ghost" size="icon-sm" aria-label={favorite ? 'Remove favorite' : 'Add favorite'} aria-pressed={favorite} onClick={() => onStar(server)}>
            <Star className={favorite ? 'fill-yellow-400 text-yellow-400' : 'text-muted-foreground'} />
          </Button>
        </td>
        <td className={cn(cell, 'min-w-0')}>
          <div className="flex min-w-0 items-center gap-2">
            <StatusDot tone={server.live ? 'ok' : 'off'} />
            <span className="truncate font-semibold" title={name}>
              {name}
            </span>
            {server.state?.locked && <Lock className="size-3.5 shrink-0 text-muted-foreground" aria-label="Locked" />}
          </div>
          <div className="mt-0.5 flex min-w-0 items-center gap-2 pl-4">
            <span className="selectable truncate font-mono text-xs text-muted-foreground">{connectAddress(server)}</span>
            {server.featured && (
              <span className="inline-flex h-4.5 shrink-0 items-center rounded-full bg-brand/15 px-1.5 text-[11px] font-medium text-brand-text">Featured</span>
            )}
          </div>
        </td>
        <td className={cn(cell, 'truncate')}>{mapText(server)}</td>
        <td className={cn(cell, 'hidden truncate min-[1100px]:table-cell')}>{server.region || '-'}</td>
        <td className={cn(cell, 'text-right font-display font-bold tabular-nums')}>{playersText(server)}</td>
        <td className={cn(cell, 'text-right')}>
          <Button
            size="sm"
            variant={full ? 'outline' : 'default'}
            className={cn('rounded-full', !full && 'bg-brand text-brand-foreground hover:bg-brand/85')}
            disabled={!server.live}
            onClick={() => onConnect(server)}
          >
            <Play className="size-3.5" fill="currentColor" />
            {full ? 'Full' : 'Connect'}
          </Button>
        </td>
      </tr>
    )
  }),
)

const ROW_ESTIMATE = 57

interface ServerTableProps {
  servers: Server[]
  favorites: Set<string>
  empty: string
  onStar: (server: Server) => void
  onConnect: (server: Server) => void
}

/** Only the rows near the visible part of the page are drawn, so a list of any length stays light. */
function ServerTable({ servers, favorites, empty, onStar, onConnect }: ServerTableProps) {
  const keyOf = useCallback((index: number) => servers[index].serverId, [servers])
  const { listProps, measureRow, slots } = usePageList<HTMLTableSectionElement>({
    count: servers.length,
    estimateSize: ROW_ESTIMATE,
    getItemKey: keyOf,
  })
  const head = 'px-3 py-2 text-left text-xs font-semibold tracking-wider text-muted-foreground uppercase'
  return (
    <div className="overflow-hidden rounded-2xl bg-card">
      <table className="w-full table-fixed text-sm">
        <thead>
          <tr>
            <th className="w-10">
              <span className="sr-only">Favorite</span>
            </th>
            <th className={head}>Server</th>
            <th className={cn(head, 'w-32 min-[1100px]:w-44')}>Map</th>
            <th className={cn(head, 'hidden w-32 min-[1100px]:table-cell')}>Region</th>
            <th className={cn(head, 'w-20 text-right')}>Players</th>
            <th className="w-28">
              <span className="sr-only">Connect</span>
            </th>
          </tr>
        </thead>
        <tbody {...listProps}>
          {slots.map((slot) => {
            if (slot.kind === 'space') return <SpacerRow key={slot.key} height={slot.height} />
            const server = servers[slot.item.index]
            return (
              <ServerRow
                key={slot.item.key as string}
                ref={measureRow}
                index={slot.item.index}
                server={server}
                favorite={isFavorite(server, favorites)}
                onStar={onStar}
                onConnect={onConnect}
              />
            )
          })}
          {servers.length === 0 && (
            <tr className="border-t">
              <td colSpan={6} className="px-3 py-6 text-center text-muted-foreground">
                {empty}
              </td>
            </tr>
          )}
        </tbody>
      </table>
    </div>
  )
}

export function ServersView() {
  const servers = useQuery(serversQuery(useLivePollInterval(30_000)))
  const settings = useQuery(settingsQuery)
  const [filter, setFilter] = useState<ServerFilter>('all')
  const [search, setSearch] = useState('')
  const connect = useCommandMutation('connect_server', [])
  const toggleFavorite = useFavoriteToggle()
  const connectTo = useCallback((server: Server) => connect.run({ address: connectAddress(server) }), [connect.run])

  const all = useMemo(() => servers.data ?? [], [servers.data])
  const favorites = useMemo(() => new Set((settings.data?.favorites ?? []).map((f) => f.address)), [settings.data])
  const visible = useMemo(() => visibleServers(all, filter, search, favorites), [all, filter, search, favorites])
  const regions = useMemo(() => regionsOf(all), [all])
  const isRegion = (region: string) => typeof filter === 'object' && filter.region === region

  const description = servers.data
    ? all.filter((s) => s.live).length + ' servers online · ' + all.reduce((sum, s) => sum + (s.state?.players ?? 0), 0) + ' players'
    : 'Live Orvex servers'

  return (
    <>
      <PageHeader
        title="Servers"
        description={description}
        actions={
          <>
            <Input
              className="w-56"
              aria-label="Search servers"
              placeholder="Search name or map"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <Button variant="outline" disabled={servers.isFetching} onClick={() => void servers.refetch()}>
              <RefreshCw className={cn(servers.isFetching && 'animate-spin')} />
              Refresh
            </Button>
          </>
        }
      />
      <PageBody className="flex flex-col gap-4">
        <fieldset className="grid grid-cols-[repeat(auto-fill,minmax(10rem,1fr))] gap-2">
          <legend className="sr-only">Region</legend>
          <RegionChip label="All" totals={totals(all)} selected={filter === 'all'} onSelect={() => setFilter('all')} />
          <RegionChip
            label="Favorites"
            star
            totals={totals(all.filter((s) => isFavorite(s, favorites)))}
            selected={filter === 'favorites'}
            onSelect={() => setFilter('favorites')}
          />
          {regions.map((region) => (
            <RegionChip
              key={region}
              label={region}
              totals={totals(all.filter((s) => s.region === region))}
              selected={isRegion(region)}
              onSelect={() => setFilter({ region })}
            />
          ))}
        </fieldset>
        {servers.isError && (
          <Alert variant="destructive">
            <AlertTitle>Couldn't load servers</AlertTitle>
            <AlertDescription>{errorMessage(servers.error)}</AlertDescription>
          </Alert>
        )}
        {servers.isPending && <Skeleton className="h-72" />}
        {!servers.isPending && servers.data !== undefined && (
          <ServerTable
            servers={visible}
            favorites={favorites}
            empty={emptyMessage(filter, all)}
            onStar={toggleFavorite}
            onConnect={connectTo}
          />
        )}
      </PageBody>
    </>
  )
}
