export const QueryKeys = {
  account: ['account'],
  content: ['content'],
  custom: ['custom'],
  game: ['game'],
  info: ['info'],
  notifications: ['notifications'],
  servers: ['servers'],
  settings: ['settings'],
  update: ['update'],
  thirdPartyNotices: ['third-party-notices'],
} as const satisfies Record<string, readonly [string]>

export type QueryKey = (typeof QueryKeys)[keyof typeof QueryKeys]
