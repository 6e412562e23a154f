import { AlertTriangle, Check, Info, LoaderCircle, X } from 'lucide-react'
import type { CSSProperties, ReactNode } from 'react'
import { Toaster } from 'sonner'
import { useTheme } from '@/lib/theme'

function Badge({ kind, children }: { kind: string; children: ReactNode }) {
  return (
    <span className="ln-toast-badge" data-kind={kind}>
      {children}
    </span>
  )
}

const ICONS = {
  success: (
    <Badge kind="success">
      <Check strokeWidth={3} />
    </Badge>
  ),
  error: (
    <Badge kind="error">
      <X strokeWidth={3} />
    </Badge>
  ),
  info: (
    <Badge kind="info">
      <Info strokeWidth={2.5} />
    </Badge>
  ),
  warning: (
    <Badge kind="warning">
      <AlertTriangle strokeWidth={2.5} />
    </Badge>
  ),
  loading: (
    <Badge kind="loading">
      <LoaderCircle strokeWidth={2.5} />
    </Badge>
  ),
}

const STYLE = { '--width': 'min(24rem, calc(100vw - 2rem))' } as CSSProperties

export function ToastHost() {
  const { resolvedTheme } = useTheme()
  return (
    <Toaster
      position="bottom-right"
      theme={resolvedTheme}
      duration={4000}
      visibleToasts={3}
      gap={10}
      offset={24}
      icons={ICONS}
      style={STYLE}
    />
  )
}
