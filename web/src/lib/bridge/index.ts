import type { NativeEventName, NativeEvents } from '@/lib/types'
import type { CommandArgs, CommandName } from './commands'
import { ipcInvoke, nativeIpc } from './ipc'

export { Channel } from './ipc'
export type { CommandArgs, CommandName } from './commands'

export const SAMPLE_TF2_FOLDER = '/home/player/.local/share/Steam/steamapps/common/Team Fortress 2'
export const SAMPLE_BACKUP_ARCHIVE = '/home/player/orvex-custom-backup.zip'
const ZIP_FILTER = [{ name: 'Zip archive', extensions: ['zip'] }]

export const BRIDGE_UNAVAILABLE = 'BRIDGE_UNAVAILABLE'

/** True inside the desktop shell, whose bridge object is in place before any page script runs. */
export function hasNativeBridge(): boolean {
  return nativeIpc() !== undefined
}

/**
 * Served by the desktop shell but without its bridge: every call must fail,
 * because answering from sample data would pass samples off as real results.
 */
function servedByShell(): boolean {
  return typeof location !== 'undefined' && location.protocol === 'orvex:'
}

function bridgeUnavailable(): Error {
  return Object.assign(new Error('the desktop bridge is not available'), { code: BRIDGE_UNAVAILABLE })
}

type Lazy<T> = () => Promise<T>

/** Loads a module once; a failed load is not kept, so a later call may try again. */
function lazy<T>(load: () => Promise<T>): Lazy<T> {
  let pending: Promise<T> | undefined
  return () =>
    (pending ??= load().catch((error) => {
      pending = undefined
      throw error
    }))
}

const loadPreview = lazy(() => import('@/mock/mock'))
const loadEvents = lazy(() => import('./event'))
const loadDialogs = lazy(() => import('./dialog'))

export async function invokeCommand<T = unknown>(cmd: CommandName, args: CommandArgs = {}): Promise<T> {
  const ipc = nativeIpc()
  if (ipc) return (await ipcInvoke(ipc, cmd, args)) as T
  if (servedByShell()) throw bridgeUnavailable()
  const preview = await loadPreview()
  return (await preview.mockCall(cmd, args)) as T
}

export async function listenEvent<E extends NativeEventName>(
  event: E,
  handler: (payload: NativeEvents[E]) => void,
): Promise<() => void> {
  if (hasNativeBridge()) {
    const events = await loadEvents()
    return events.listen(event, handler as (payload: unknown) => void)
  }
  if (servedByShell()) throw bridgeUnavailable()
  const preview = await loadPreview()
  return preview.mockListen(event, handler as (payload: unknown) => void)
}

export async function pickFolder(title: string): Promise<string | null> {
  if (hasNativeBridge()) {
    const dialogs = await loadDialogs()
    const chosen = await dialogs.open({ directory: true, multiple: false, title })
    return typeof chosen === 'string' ? chosen : null
  }
  if (servedByShell()) throw bridgeUnavailable()
  return SAMPLE_TF2_FOLDER
}

export async function pickZip(save: boolean): Promise<string | null> {
  if (hasNativeBridge()) {
    const dialogs = await loadDialogs()
    if (save) {
      const chosen = await dialogs.save({ defaultPath: 'orvex-custom-backup.zip', filters: ZIP_FILTER })
      return typeof chosen === 'string' ? chosen : null
    }
    const chosen = await dialogs.open({ multiple: false, filters: ZIP_FILTER })
    return typeof chosen === 'string' ? chosen : null
  }
  if (servedByShell()) throw bridgeUnavailable()
  return SAMPLE_BACKUP_ARCHIVE
}

function hasMember(value: unknown, member: string): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && member in value
}

export function errorMessage(value: unknown): string {
  return hasMember(value, 'message') ? String(value.message) : String(value)
}

export function errorCode(value: unknown): string | undefined {
  return hasMember(value, 'code') ? String(value.code) : undefined
}

export function isBusy(value: unknown): boolean {
  return errorCode(value) === 'BUSY'
}
