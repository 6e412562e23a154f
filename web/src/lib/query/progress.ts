// Last "content://progress" payload per pack, shared by every view for the page's life.
import { useCallback, useSyncExternalStore } from 'react'
import type { ContentPhase, ContentProgress } from '@/lib/types'
import { useNativeEvent } from './events'

const TERMINAL: ReadonlySet<ContentPhase> = new Set<ContentPhase>(['cancelled', 'done', 'failed'])

let snapshot: ReadonlyMap<string, ContentProgress> = new Map()
const listeners = new Set<() => void>()

function publish(next: ReadonlyMap<string, ContentProgress>): void {
  snapshot = next
  for (const listener of [...listeners]) listener()
}

export function isActivePhase(phase: ContentPhase | null | undefined): boolean {
  return phase != null && !TERMINAL.has(phase)
}

/** Each change makes a new map, so readers can compare snapshots by identity. */
export function applyContentProgress(payload: ContentProgress): void {
  const next = new Map(snapshot)
  next.set(payload.key, payload)
  publish(next)
}

/** Drops an entry left in an active phase; an ended operation's entry stays to show how it ended. */
export function clearContentProgress(key: string): void {
  const entry = snapshot.get(key)
  if (!entry || !isActivePhase(entry.phase)) return
  const next = new Map(snapshot)
  next.delete(key)
  publish(next)
}

export const ContentProgressStore = {
  get: (): ReadonlyMap<string, ContentProgress> => snapshot,
  subscribe(listener: () => void): () => void {
    listeners.add(listener)
    return () => {
      listeners.delete(listener)
    }
  },
  apply: applyContentProgress,
  clear: clearContentProgress,
  /** Forgets everything; for tests. */
  reset(): void {
    publish(new Map())
  },
}

export function useContentProgress(): ReadonlyMap<string, ContentProgress> {
  return useSyncExternalStore(ContentProgressStore.subscribe, ContentProgressStore.get, ContentProgressStore.get)
}

/** Feeds the store from "content://progress"; mounted once by the shell. */
export function useContentProgressFeed(): void {
  const handler = useCallback((payload: ContentProgress) => applyContentProgress(payload), [])
  useNativeEvent('content://progress', handler)
}
