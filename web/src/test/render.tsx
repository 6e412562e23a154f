import { QueryClientProvider, type QueryClient } from '@tanstack/react-query'
import { render, renderHook } from '@testing-library/react'
import type { ReactNode } from 'react'
import { createQueryClient } from '@/lib/query/client'

export function wrapperFor(client: QueryClient) {
  return function Wrapper({ children }: { children: ReactNode }) {
    return <QueryClientProvider client={client}>{children}</QueryClientProvider>
  }
}

export function renderWithClient(ui: ReactNode, client: QueryClient = createQueryClient()) {
  return { client, ...render(ui, { wrapper: wrapperFor(client) }) }
}

export function renderHookWithClient<T>(hook: () => T, client: QueryClient = createQueryClient()) {
  return { client, ...renderHook(hook, { wrapper: wrapperFor(client) }) }
}

export function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}
