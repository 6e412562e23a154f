import type { Server } from '@/lib/types'

export type ServerFilter = 'all' | 'favorites' | { region: string }

export function displayName(server: Server): string {
  if (server.state?.hostname) return server.state.hostname
  return server.alias || server.address
}

/** The address Steam connects to, and the one a favourite is stored under. */
export function connectAddress(server: Server): string {
  return server.alias || server.address
}

export function isFavorite(server: Server, favorites: ReadonlySet<string>): boolean {
  return favorites.has(connectAddress(server)) || favorites.has(server.address)
}

export function isFull(server: Server): boolean {
  return server.state !== null && server.state.players >= server.state.slots
}

export function playersText(server: Server): string {
  return server.state ? server.state.players + '/' + server.state.slots : 'offline'
}

export function mapText(server: Server): string {
  return server.state?.mapName || server.state?.map || '-'
}

export function regionsOf(servers: readonly Server[]): string[] {
  const regions = [...new Set(servers.map((s) => s.region).filter((r) => r.length > 0))]
  // Plain code-unit order, case-sensitive.
  return regions.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
}

/** Players and slots of a group's live servers. */
export function totals(servers: readonly Server[]): { players: number; slots: number } {
  let players = 0
  let slots = 0
  for (const server of servers) {
    if (!server.live || !server.state) continue
    players += server.state.players
    slots += server.state.slots
  }
  return { players, slots }
}

export function fillPercent({ players, slots }: { players: number; slots: number }): number {
  const p = slots > 0 ? Math.min(100, (players / slots) * 100) : 0
  return Math.max(p, 4)
}

function admits(filter: ServerFilter, server: Server, favorites: ReadonlySet<string>): boolean {
  if (filter === 'all') return true
  if (filter === 'favorites') return isFavorite(server, favorites)
  return server.region === filter.region
}

function matches(server: Server, needle: string): boolean {
  if (needle === '') return true
  const fields = [displayName(server), server.alias, server.address, server.state?.map ?? '', server.state?.mapName ?? '']
  return fields.some((field) => field.toLowerCase().includes(needle))
}

/** Filtered, searched, then live first and fullest first; ties keep the service's order. */
export function visibleServers(servers: readonly Server[], filter: ServerFilter, search: string, favorites: ReadonlySet<string>): Server[] {
  const needle = search.trim().toLowerCase()
  return servers
    .filter((server) => admits(filter, server, favorites) && matches(server, needle))
    .sort((a, b) => Number(b.live) - Number(a.live) || (b.state?.players ?? 0) - (a.state?.players ?? 0))
}

export function emptyMessage(filter: ServerFilter, all: readonly Server[]): string {
  if (filter === 'favorites') return 'Star a server to add it to favorites and the tray menu.'
  if (all.length === 0) return 'No servers are online right now.'
  return 'No servers match your search.'
}
