import { useMutation, useQueryClient } from '@tanstack/react-query'
import { useCallback } from 'react'
import { toast } from 'sonner'
import { errorCode, errorMessage, invokeCommand, type CommandArgs, type CommandName } from '@/lib/bridge'
import type { QueryKey } from './keys'

export interface CommandMutationOptions<T> {
  /** A text to toast on success; nothing (or an empty text) shows no toast. */
  success?: (result: T, args: CommandArgs) => string | null | undefined | void
  error?: (error: unknown, args: CommandArgs) => void
  /** True when the common error toast must not be shown for this error. */
  quiet?: (error: unknown) => boolean
}

/**
 * Runs a changing command with the common toasts, then refreshes the given
 * keys. The runner stays pending until those refetches have ended, so buttons
 * disabled while it runs stay disabled until the refreshed results are in.
 */
export function useCommandMutation<T = unknown>(
  command: CommandName,
  keys: readonly QueryKey[],
  options: CommandMutationOptions<T> = {},
) {
  const client = useQueryClient()
  const mutation = useMutation<T, unknown, CommandArgs>({
    mutationKey: [command],
    mutationFn: (args) => invokeCommand<T>(command, args),
    onError: (error, args) => {
      if (errorCode(error) !== 'CANCELLED' && !options.quiet?.(error)) {
        toast.error(errorMessage(error))
      }
      options.error?.(error, args)
    },
    onSuccess: (result, args) => {
      const text = options.success?.(result, args)
      if (typeof text === 'string' && text.length > 0) toast.success(text)
    },
    onSettled: () => Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey }))),
  })
  const { mutate } = mutation
  // `mutate` already swallows the failure, so the runner never leaves an unhandled rejection.
  const run = useCallback((args: CommandArgs = {}) => mutate(args), [mutate])
  return { ...mutation, run }
}
