import { Moon, Play, Sun } from 'lucide-react'
import { ProductMark } from '@/components/ProductMark'
import { Button } from '@/components/ui/button'
import { hasNativeBridge } from '@/lib/bridge'
import { useCommandMutation } from '@/lib/query'
import { useTheme } from '@/lib/theme'
import { NavigationItems, type ViewId } from './navigation'
import { Tf2StatusLine } from './Tf2StatusLine'

function ThemeButton() {
  const { resolvedTheme, setTheme } = useTheme()
  const dark = resolvedTheme === 'dark'
  return (
    <Button
      variant="ghost"
      size="icon-sm"
      shape="round"
      aria-label="Toggle theme"
      onClick={() => setTheme(dark ? 'light' : 'dark')}
    >
      {dark ? <Sun /> : <Moon />}
    </Button>
  )
}

function LaunchButton() {
  const launch = useCommandMutation('launch_tf2', [])
  return (
    <button
      type="button"
      className="ln-play flex w-full items-center gap-3 rounded-2xl px-4 py-3.5 text-left outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
      disabled={launch.isPending}
      onClick={() => launch.run({})}
    >
      <span className="flex size-9 shrink-0 items-center justify-center rounded-full bg-brand-foreground text-brand">
        <Play className="size-4 translate-x-px" fill="currentColor" />
      </span>
      <span className="flex min-w-0 flex-col gap-1">
        <span className="font-display text-lg leading-none font-extrabold tracking-tight uppercase">Launch TF2</span>
        <span className="text-xs opacity-80">Team Fortress 2</span>
      </span>
    </button>
  )
}

export function Sidebar({ view, onNavigate }: { view: ViewId; onNavigate: (view: ViewId) => void }) {
  return (
    <aside className="flex w-60 shrink-0 flex-col bg-sidebar">
      <div className="flex items-center gap-2.5 px-5 pt-6 pb-5">
        <ProductMark small />
        <div className="flex flex-col gap-1">
          <span className="font-display text-[15px] leading-none font-extrabold tracking-tight uppercase">orvex</span>
          <span className="text-[10px] leading-none font-semibold tracking-[0.14em] text-muted-foreground uppercase">Launcher</span>
        </div>
      </div>
      <nav aria-label="Views" className="flex flex-1 flex-col gap-1 overflow-y-auto px-3">
        {NavigationItems.map(({ id, label, icon: Icon }) => {
          const current = id === view
          return (
            <button
              key={id}
              type="button"
              aria-current={current ? 'page' : undefined}
              onClick={() => onNavigate(id)}
              className={
                'ln-nav-row flex h-10 items-center gap-3 rounded-full px-4 text-left text-[15px] outline-none transition-colors focus-visible:ring-[3px] focus-visible:ring-ring ' +
                (current
                  ? 'bg-sidebar-accent font-semibold text-foreground'
                  : 'text-muted-foreground hover:bg-sidebar-accent/60 hover:text-foreground')
              }
            >
              <Icon className="size-[18px] shrink-0" />
              {label}
            </button>
          )
        })}
      </nav>
      <div className="flex flex-col gap-3 p-4">
        <LaunchButton />
        <div className="flex items-center justify-between gap-2 px-1">
          <Tf2StatusLine />
          <ThemeButton />
        </div>
        {!hasNativeBridge() && <p className="text-[11px] text-muted-foreground">Browser preview · mocked backend</p>}
      </div>
    </aside>
  )
}
