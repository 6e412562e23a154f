import { useQuery, useQueryClient } from '@tanstack/react-query'
import { useEffect, useRef } from 'react'
import { toast } from 'sonner'
import { errorCode, errorMessage, invokeCommand } from '@/lib/bridge'
import { QueryKeys, contentQuery, settingsQuery } from '@/lib/query'
import type { InstallReport, PackStatusEntry } from '@/lib/types'

/**
 * Once per mounting of the shell, when auto-update is on and an online pack
 * list is in, installs the outdated packs one after another (so at most one
 * pack operation runs at a time), then refreshes the pack list.
 */
export function AutoUpdateOnStart() {
  const client = useQueryClient()
  const settings = useQuery(settingsQuery).data
  const content = useQuery(contentQuery).data
  const started = useRef(false)

  useEffect(() => {
    if (started.current) return
    if (!settings?.autoUpdateContent || !content || content.offlineReason) return
    started.current = true
    const outdated = content.packs.filter((pack) => pack.status === 'outdated')
    if (outdated.length === 0) return
    void updatePacks(outdated).then(() => client.refetchQueries({ queryKey: QueryKeys.content }))
  }, [settings, content, client])

  return null
}

async function updatePacks(packs: PackStatusEntry[]): Promise<void> {
  for (const pack of packs) {
    try {
      await invokeCommand<InstallReport>('install_content_pack', { key: pack.key })
      toast.success(pack.name + ' updated')
    } catch (error) {
      if (errorCode(error) !== 'CANCELLED') {
        toast.error("Couldn't update " + pack.name + ': ' + errorMessage(error))
      }
    }
  }
}
