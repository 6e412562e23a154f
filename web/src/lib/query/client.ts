import { QueryClient } from '@tanstack/react-query'

export const FRESH_MS = 15_000

/**
 * Every query and mutation is a local command to the desktop program, never a
 * request of the page itself, so the browser's online state must not hold any
 * of them back: waiting for "online" would leave Quit, entry switches, backups
 * and the custom listing hanging while the system reports no network.
 */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        networkMode: 'always',
        refetchOnWindowFocus: false,
        retry: 1,
        staleTime: FRESH_MS,
      },
      mutations: {
        networkMode: 'always',
        retry: false,
      },
    },
  })
}

/** The page's one cache; it outlives the crash screen's "Try again". */
export const queryClient = createQueryClient()
