import { clsx, type ClassValue } from 'clsx'
import { twMerge } from 'tailwind-merge'

export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs))
}

/**
 * A component's own classes with a caller's merged over them. The own classes never
 * conflict, so without the caller's there is nothing to merge: the shell's first render
 * then skips tailwind-merge, whose first call builds its class tables and would hold the
 * first screen back by several milliseconds.
 */
export function withClasses(own: string, caller?: string): string {
  return caller ? cn(own, caller) : own
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}
