import { useQuery, useQueryClient } from '@tanstack/react-query'
import { useCallback } from 'react'
import { toast } from 'sonner'
import { errorMessage, isBusy } from '@/lib/bridge'
import type { UpdateStatus } from '@/lib/types'
import { useNativeEvent } from './events'
import { QueryKeys } from './keys'
import { useCommandMutation } from './mutations'
import { updateQuery } from './queries'

/** The update status, kept current by "updater://status" while the caller is mounted. */
export function useUpdateStatus() {
  const client = useQueryClient()
  const write = useCallback(
    (status: UpdateStatus) => client.setQueryData<UpdateStatus>(QueryKeys.update, status),
    [client],
  )
  useNativeEvent('updater://status', write)
  return useQuery(updateQuery)
}

function busyRestart(error: unknown): void {
  if (isBusy(error)) toast.error("Can't restart yet: " + errorMessage(error) + ". Restart when it's done.")
}

export function useInstallUpdate() {
  return useCommandMutation<null>('install_update', [], { quiet: isBusy, error: busyRestart })
}
