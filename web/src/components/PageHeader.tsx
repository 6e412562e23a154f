import type { ReactNode } from 'react'
import { cn } from '@/lib/utils'

export interface PageHeaderProps {
  title: ReactNode
  description?: ReactNode
  actions?: ReactNode
  className?: string
}

export function PageHeader({ title, description, actions, className }: PageHeaderProps) {
  return (
    <header className={cn('ln-header flex items-end justify-between gap-4 px-8 pt-8 pb-5', className)}>
      <div className="min-w-0">
        <h1 className="font-display text-[2rem] leading-none font-extrabold tracking-tight uppercase">{title}</h1>
        {description != null && <p className="mt-2 truncate text-sm text-muted-foreground">{description}</p>}
      </div>
      {actions != null && <div className="flex shrink-0 items-end gap-2">{actions}</div>}
    </header>
  )
}
