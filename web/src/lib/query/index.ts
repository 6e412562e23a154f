export { createQueryClient, queryClient, FRESH_MS } from './client'
export { QueryKeys, type QueryKey } from './keys'
export * from './queries'
export { useCommandMutation, type CommandMutationOptions } from './mutations'
export { useNativeEvent } from './events'
export {
  ContentProgressStore,
  applyContentProgress,
  clearContentProgress,
  isActivePhase,
  useContentProgress,
  useContentProgressFeed,
} from './progress'
export { useUpdateStatus, useInstallUpdate } from './update'
export { formatBytes, formatCount, formatCredits, formatRate, formatRelativeTime } from './format'
