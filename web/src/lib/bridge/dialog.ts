// The desktop shell's file dialogs; loaded the first time the page opens one.
import { ipcInvoke, nativeIpc } from './ipc'

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenOptions {
  directory?: boolean
  multiple?: boolean
  title?: string
  filters?: DialogFilter[]
}

export interface SaveOptions {
  defaultPath?: string
  filters?: DialogFilter[]
}

function ipc() {
  const bridge = nativeIpc()
  if (!bridge) throw new Error('the desktop bridge is not available')
  return bridge
}

/** A chosen path, a list of paths, or null when the player cancelled. */
export function open(options: OpenOptions): Promise<unknown> {
  return ipcInvoke(ipc(), 'plugin:dialog|open', { ...options })
}

export function save(options: SaveOptions): Promise<unknown> {
  return ipcInvoke(ipc(), 'plugin:dialog|save', { ...options })
}
