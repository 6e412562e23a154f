import { QueryClientProvider, type QueryClient } from '@tanstack/react-query'
import { TooltipProvider } from '@/components/ui/tooltip'
import { AppShell } from './AppShell'
import { CrashScreen } from './CrashScreen'
import { ToastHost } from './ToastHost'

/** The root composition. The cache client is made outside, so cached results survive "Try again". */
export function App({ client }: { client: QueryClient }) {
  return (
    <CrashScreen>
      <QueryClientProvider client={client}>
        <TooltipProvider delayDuration={0}>
          <AppShell />
          <ToastHost />
        </TooltipProvider>
      </QueryClientProvider>
    </CrashScreen>
  )
}
