// First: React's scheduler picks how to schedule its work when it loads.
import '@/lib/immediate-tasks'
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { App } from '@/app/App'
import { startEarlyQueries } from '@/app/startup'
import { installErrorReporting } from '@/lib/errors/reporter'
import { queryClient } from '@/lib/query'
import { applyTheme } from '@/lib/theme'
import './index.css'

applyTheme()
installErrorReporting()
startEarlyQueries(queryClient)

const root = document.getElementById('root')
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App client={queryClient} />
    </StrictMode>,
  )
}
