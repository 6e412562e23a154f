import { createContext, useContext, useState, type CSSProperties, type ReactNode } from 'react'
import { cn } from '@/lib/utils'

const PageScrollContext = createContext<HTMLElement | null>(null)

/** The element that scrolls the current view; long lists inside it measure their window from it. */
export function usePageScrollElement(): HTMLElement | null {
  return useContext(PageScrollContext)
}

/**
 * The view's scrolling area below the header. The content sits in a wrapper of
 * its own height, so a view may lay its blocks out as a flex column without
 * those blocks being squeezed to fit the window: the area scrolls instead.
 * While the update banner shows, the shell sets `--ln-banner-room`, and the
 * area leaves that much room below its content, so the last row can always be
 * scrolled clear of the banner. The area is positioned so that what is placed
 * absolutely inside it (screen-reader text included) stays inside it and can
 * never make the window itself scroll.
 */
export function PageBody({ children, style, className }: { children?: ReactNode; style?: CSSProperties; className?: string }) {
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null)
  return (
    <div ref={setScroller} data-page-body="" className="relative min-h-0 flex-1 overflow-y-auto scroll-pb-[var(--ln-banner-room,0px)]">
      <div className={cn('min-h-full px-8 pt-1 pb-[calc(2rem+var(--ln-banner-room,0px))]', className)} style={style}>
        <PageScrollContext.Provider value={scroller}>{children}</PageScrollContext.Provider>
      </div>
    </div>
  )
}
