import type { CSSProperties, ReactNode } from 'react'
import { cn } from '@/lib/utils'

export function PageBody({ children, style, className }: { children?: ReactNode; style?: CSSProperties; className?: string }) {
  return (
    <div className={cn('min-h-0 flex-1 overflow-y-auto px-8 pt-1 pb-8', className)} style={style}>
      {children}
    </div>
  )
}
