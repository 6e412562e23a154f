import { onlineManager, useQuery } from '@tanstack/react-query'
import { act, waitFor } from '@testing-library/react'
import { toast } from 'sonner'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { appError, installFakeBridge, removeFakeBridge } from '@/test/fake-bridge'
import { deferred, renderHookWithClient } from '@/test/render'
import { QueryKeys } from './keys'
import { useCommandMutation } from './mutations'
import { settingsQuery } from './queries'
import { useInstallUpdate } from './update'

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() } }))

afterEach(() => {
  removeFakeBridge()
  onlineManager.setOnline(true)
})

describe('useCommandMutation', () => {
  it.each([
    ['an ordinary failure', appError('IN_USE', 'the file is in use'), undefined, ['the file is in use']],
    ['a cancellation', appError('CANCELLED', 'operation cancelled'), undefined, []],
    ['a silenced failure', appError('BUSY', 'a backup or restore is already in progress'), () => true, []],
    ['a plain text failure', 'Command quit_app not allowed by ACL', undefined, ['Command quit_app not allowed by ACL']],
  ])('toasts %s accordingly and always calls the error option', async (_label, failure, quiet, toasts) => {
    installFakeBridge({ quit_app: () => Promise.reject(failure) })
    const onError = vi.fn()
    const { result } = renderHookWithClient(() => useCommandMutation('quit_app', [], { quiet, error: onError }))
    act(() => result.current.run())
    await waitFor(() => expect(result.current.isError).toBe(true))
    expect(vi.mocked(toast.error).mock.calls.map(([text]) => text)).toEqual(toasts)
    expect(onError).toHaveBeenCalledWith(failure, {})
    vi.mocked(toast.error).mockClear()
  })

  it('toasts the success text, and nothing for an empty one', async () => {
    installFakeBridge({ backup_custom_folder: () => ({ path: '/b.zip', size: 1 }) })
    const { result } = renderHookWithClient(() => ({
      said: useCommandMutation<{ path: string }>('backup_custom_folder', [], { success: (r) => 'Backup saved: ' + r.path }),
      silent: useCommandMutation('backup_custom_folder', [], { success: () => '' }),
    }))
    act(() => result.current.said.run({ includeOrvexPacks: false }))
    act(() => result.current.silent.run({ includeOrvexPacks: false }))
    await waitFor(() => expect(result.current.silent.isSuccess && result.current.said.isSuccess).toBe(true))
    expect(vi.mocked(toast.success).mock.calls).toEqual([['Backup saved: /b.zip']])
    vi.mocked(toast.success).mockClear()
  })

  it('stays pending until the refreshed keys have been fetched again', async () => {
    let settingsAnswer = deferred<unknown>()
    const bridge = installFakeBridge({
      get_settings: () => settingsAnswer.promise,
      update_settings: ({ patch }) => patch,
    })
    const { result } = renderHookWithClient(() => ({
      settings: useQuery(settingsQuery),
      save: useCommandMutation('update_settings', [QueryKeys.settings], { success: () => 'Settings saved' }),
    }))
    settingsAnswer.resolve({ concurrency: 4 })
    await waitFor(() => expect(result.current.settings.data).toEqual({ concurrency: 4 }))

    settingsAnswer = deferred()
    act(() => result.current.save.run({ patch: { concurrency: 8 } }))
    await waitFor(() => expect(vi.mocked(toast.success)).toHaveBeenCalledWith('Settings saved'))
    await waitFor(() => expect(bridge.invoke.mock.calls.filter(([c]) => c === 'get_settings')).toHaveLength(2))
    expect(result.current.save.isPending).toBe(true)

    settingsAnswer.resolve({ concurrency: 8 })
    await waitFor(() => expect(result.current.save.isPending).toBe(false))
    expect(result.current.settings.data).toEqual({ concurrency: 8 })
    vi.mocked(toast.success).mockClear()
  })

  it('runs queries and commands while the system reports no network', async () => {
    onlineManager.setOnline(false)
    installFakeBridge({ get_settings: () => ({ concurrency: 4 }), quit_app: () => null })
    const { result } = renderHookWithClient(() => ({
      settings: useQuery(settingsQuery),
      quit: useCommandMutation('quit_app', []),
    }))
    act(() => result.current.quit.run())
    await waitFor(() => expect(result.current.quit.isSuccess).toBe(true))
    await waitFor(() => expect(result.current.settings.data).toEqual({ concurrency: 4 }))
  })
})

describe('useInstallUpdate', () => {
  it.each([
    ['BUSY', appError('BUSY', 'an operation on the core pack is already in progress'), "Can't restart yet: an operation on the core pack is already in progress. Restart when it's done."],
    ['UPDATER', appError('UPDATER', 'updater: no update is ready to install'), 'updater: no update is ready to install'],
  ])('a %s refusal shows exactly one toast', async (_code, failure, text) => {
    installFakeBridge({ install_update: () => Promise.reject(failure) })
    const { result } = renderHookWithClient(() => useInstallUpdate())
    act(() => result.current.run())
    await waitFor(() => expect(result.current.isError).toBe(true))
    expect(vi.mocked(toast.error).mock.calls).toEqual([[text]])
    vi.mocked(toast.error).mockClear()
  })
})
