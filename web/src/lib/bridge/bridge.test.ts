import { afterEach, describe, expect, it, vi } from 'vitest'
import { appError, installFakeBridge, removeFakeBridge } from '@/test/fake-bridge'
import {
  BRIDGE_UNAVAILABLE,
  Channel,
  SAMPLE_BACKUP_ARCHIVE,
  SAMPLE_TF2_FOLDER,
  errorCode,
  errorMessage,
  hasNativeBridge,
  invokeCommand,
  isBusy,
  listenEvent,
  pickFolder,
  pickZip,
} from './index'

const mockCall = vi.fn(async (..._args: unknown[]): Promise<unknown> => 'from preview')
vi.mock('@/mock/mock', () => ({
  mockCall: (...args: unknown[]) => mockCall(...args),
  mockListen: async () => () => {},
}))

afterEach(() => {
  removeFakeBridge()
  mockCall.mockClear()
  vi.unstubAllGlobals()
})

describe('error helpers', () => {
  const busy = appError('BUSY', 'a backup or restore is already in progress')
  const coded = Object.assign(new Error('operation cancelled'), { code: 'CANCELLED' })
  it.each([
    ['an AppError object', busy, 'a backup or restore is already in progress', 'BUSY', true],
    ['an error with a code', coded, 'operation cancelled', 'CANCELLED', false],
    ['a plain error', new TypeError('boom'), 'boom', undefined, false],
    ['a plain text', 'Command x not allowed by ACL', 'Command x not allowed by ACL', undefined, false],
    ['null', null, 'null', undefined, false],
    ['a numeric code', { code: 42, message: 7 }, '7', '42', false],
  ])('%s', (_label, value, message, code, busyFlag) => {
    expect(errorMessage(value)).toBe(message)
    expect(errorCode(value)).toBe(code)
    expect(isBusy(value)).toBe(busyFlag)
  })
})

describe('with the desktop bridge', () => {
  it('sends an empty object when a command has no arguments, and returns the reply', async () => {
    const bridge = installFakeBridge({ app_info: () => ({ version: '0.1.1' }) })
    expect(hasNativeBridge()).toBe(true)
    await expect(invokeCommand('app_info')).resolves.toEqual({ version: '0.1.1' })
    expect(bridge.invoke).toHaveBeenCalledWith('app_info', {})
    expect(mockCall).not.toHaveBeenCalled()
  })

  it('rejects with the error value unchanged', async () => {
    const error = appError('BUSY', 'an operation on the core pack is already in progress')
    installFakeBridge({
      install_content_pack: () => Promise.reject(error),
    })
    await expect(invokeCommand('install_content_pack', { key: 'core' })).rejects.toBe(error)
    await expect(invokeCommand('list_backups')).rejects.toBe('Command list_backups not allowed by ACL')
  })

  it('passes channels as {"__channel__": id} and drops undefined members', async () => {
    const bridge = installFakeBridge({ live_stream: () => ({ status: 0, retryAfter: null }) })
    const channel = new Channel(() => {})
    await invokeCommand('live_stream', { id: 7, lastEventId: undefined, onFrame: channel })
    expect(bridge.invoke).toHaveBeenCalledWith('live_stream', { id: 7, onFrame: { __channel__: channel.id } })
  })

  it('subscribes through the event plug-in and unsubscribes with its id', async () => {
    const bridge = installFakeBridge()
    const got: unknown[] = []
    const off = await listenEvent('auth://changed', (payload) => got.push(payload))
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:event|listen', {
      event: 'auth://changed',
      handler: expect.any(Number),
    })
    bridge.emit('auth://changed', true)
    bridge.emit('auth://error', 'keyring')
    expect(got).toEqual([true])

    off()
    off()
    const unlistens = bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'plugin:event|unlisten')
    expect(unlistens).toEqual([['plugin:event|unlisten', { event: 'auth://changed', eventId: 100 }]])
    bridge.emit('auth://changed', false)
    expect(got).toEqual([true])
  })

  it('rejects a refused subscription and delivers nothing to it', async () => {
    const bridge = installFakeBridge()
    bridge.invoke.mockImplementationOnce(async () => {
      throw 'Command plugin:event|listen not allowed by ACL'
    })
    const handler = vi.fn()
    await expect(listenEvent('updater://status', handler)).rejects.toMatch('not allowed')
    bridge.emit('updater://status', { phase: 'idle' })
    expect(handler).not.toHaveBeenCalled()
  })

  it.each([
    ['a chosen folder', '/games/tf2', '/games/tf2'],
    ['a cancelled dialog', null, null],
    ['an unexpected list', ['/a', '/b'], null],
  ])('pickFolder with %s', async (_label, answer, expected) => {
    const bridge = installFakeBridge()
    bridge.invoke.mockImplementation(async () => answer)
    await expect(pickFolder('Choose the TF2 folder')).resolves.toBe(expected)
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:dialog|open', { directory: true, multiple: false, title: 'Choose the TF2 folder' })
  })

  it('pickZip saves with the default name and opens with the zip filter', async () => {
    const bridge = installFakeBridge()
    bridge.invoke.mockImplementation(async (cmd) => (cmd === 'plugin:dialog|save' ? '/tmp/b.zip' : null))
    const filters = [{ name: 'Zip archive', extensions: ['zip'] }]
    await expect(pickZip(true)).resolves.toBe('/tmp/b.zip')
    expect(bridge.invoke).toHaveBeenLastCalledWith('plugin:dialog|save', { defaultPath: 'orvex-custom-backup.zip', filters })
    await expect(pickZip(false)).resolves.toBeNull()
    expect(bridge.invoke).toHaveBeenLastCalledWith('plugin:dialog|open', { multiple: false, filters })
  })
})

describe('without the desktop bridge', () => {
  it('answers from the browser preview in an ordinary browser', async () => {
    expect(hasNativeBridge()).toBe(false)
    await expect(invokeCommand('detect_game')).resolves.toBe('from preview')
    expect(mockCall).toHaveBeenCalledWith('detect_game', {})
    await expect(pickFolder('x')).resolves.toBe(SAMPLE_TF2_FOLDER)
    await expect(pickZip(true)).resolves.toBe(SAMPLE_BACKUP_ARCHIVE)
  })

  it('fails every call when served by the desktop shell, never showing samples', async () => {
    vi.stubGlobal('location', new URL('orvex://localhost/index.html#content'))
    for (const call of [
      () => invokeCommand('detect_game'),
      () => listenEvent('auth://changed', () => {}),
      () => pickFolder('x'),
      () => pickZip(false),
    ]) {
      await expect(call()).rejects.toMatchObject({ code: BRIDGE_UNAVAILABLE })
    }
    expect(mockCall).not.toHaveBeenCalled()
  })
})
