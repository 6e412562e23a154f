// The service's side of the story the flows tell: servers, the player's account and
// notifications, the sign-in exchange and the live stream, as the service sends them.
// Content packs and their manifests join here when those flows land.

export const REGIONS = ['Asia', 'Europe', 'North America', 'South America']
const MAPS = [
  ['cp_badlands', 'Badlands'],
  ['pl_upward', 'Upward'],
  ['koth_viaduct', 'Viaduct'],
  ['ctf_2fort', '2Fort'],
  ['mvm_coaltown', 'Coal Town'],
]

/**
 * `count` servers: every fifth offline (no state), every seventh full, the first featured,
 * every other one with an alias host name. Players fall with the index, so the view
 * sorts them as listed (live ones first).
 */
export function makeServers(count, { prefix = 'Orvex' } = {}) {
  return Array.from({ length: count }, (_, i) => {
    const n = i + 1
    const live = n % 5 !== 0
    const [map, mapName] = MAPS[i % MAPS.length]
    const slots = 24
    const players = n % 7 === 0 ? slots : Math.max(0, 22 - i)
    return {
      id: `#${n}`,
      serverId: `srv-${n}`,
      alias: n % 2 === 1 ? `s${n}.play.example` + ':27015' : '',
      address: `203.0.113.${n}:27015`,
      region: REGIONS[i % REGIONS.length],
      countryId: 'de',
      live,
      featured: n === 1,
      tags: [],
      state: live
        ? { map, mapName, hostname: `${prefix} #${n} | ${mapName}`, players, slots, bots: 0, locked: n === 3, status: 'live' }
        : null,
    }
  })
}

export function serversReply(servers) {
  return { json: { servers, total: servers.length } }
}

/** What the connect button opens: the alias when there is one. */
export function connectAddress(server) {
  return server.alias || server.address
}

export function displayName(server) {
  return server.state?.hostname || server.alias || server.address
}

export const ACCOUNT = {
  user: { id: 'u1', name: 'Heavy Weapons Guy', image: null, role: 'admin', steamId: '76561197960287930' },
  balances: { credits: 125050, gems: 1200, luckycoins: 7, tokens: 42 },
  unreadNotifications: 2,
  plus: true,
  level: 42,
}

export function notifications(now = Date.now()) {
  return {
    items: [
      { id: 'n1', title: 'Giveaway won', message: 'You won a Strange Minigun.', category: 'economy', createdAt: new Date(now - 10 * 60e3).toISOString(), read: false },
      { id: 'n2', title: 'Server update', message: 'Badlands is back in rotation.', category: 'servers', createdAt: new Date(now - 2 * 3600e3).toISOString(), read: false },
    ],
  }
}

export const SESSION_COOKIE = '__Secure-orvex.session_token=e2e-session'

/** The exchange of the browser sign-in: only `code` with any verifier yields the session. */
export function exchangeReply() {
  return {
    json: { ok: true },
    headers: [['Set-Cookie', `${SESSION_COOKIE}; Path=/; HttpOnly; Secure; SameSite=Lax`]],
  }
}

/** The live stream: a "ready" event, then whatever the test pushes to the feed "live". */
export function liveReply() {
  return { contentType: 'text/event-stream', chunks: ['event: ready\ndata: {"resumed":false}\n\n'], feed: 'live' }
}

export function hintsEvent(...topics) {
  return `event: hints\ndata: ${JSON.stringify({ hints: topics.map((topic) => ({ topic })) })}\n\n`
}

/** Routes every flow starts from: the servers, a signed-out account, the live stream. */
export async function routeBasics(service, { servers = makeServers(6) } = {}) {
  await service.route('GET', '/api/servers', serversReply(servers))
  await service.route('GET', '/api/core/me', { status: 401, json: { error: { code: 'UNAUTHORIZED', message: 'Not signed in' } } })
  await service.route('GET', '/api/core/notifications', { json: notifications() })
  await service.route('GET', '/api/live', liveReply())
  await service.route('POST', '/api/core/client-errors', { status: 204 })
  return { servers }
}
