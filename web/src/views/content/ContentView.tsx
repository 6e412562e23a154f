import { useQuery } from '@tanstack/react-query'
import { Download, RefreshCw, WifiOff } from 'lucide-react'
import { useCallback, useState } from 'react'
import { PageBody } from '@/components/PageBody'
import { usePageList } from '@/components/page-list'
import { ProductMark } from '@/components/ProductMark'
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert'
import { Button } from '@/components/ui/button'
import { Progress } from '@/components/ui/progress'
import { Skeleton } from '@/components/ui/skeleton'
import { isBusy } from '@/lib/bridge'
import { QueryKeys, contentQuery, formatBytes, formatCount, useCommandMutation, useContentProgress } from '@/lib/query'
import type { ContentProgress, PackStatusEntry } from '@/lib/types'
import { PackCard } from './PackCard'
import { aggregateProgress, contentHeadline, isPackRunning, packsToGet } from './packs'

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="ln-figure font-display text-[1.75rem] font-extrabold">{value}</span>
      <span className="text-[11px] font-semibold tracking-[0.08em] uppercase">{label}</span>
    </div>
  )
}

const CARD_ESTIMATE = 126

/** Only the cards near the visible part of the page are drawn; each keeps 1rem below it as the gap to the next. */
function PackList({ packs, progress, tf2Found }: { packs: PackStatusEntry[]; progress: ReadonlyMap<string, ContentProgress>; tf2Found: boolean }) {
  const keyOf = useCallback((index: number) => packs[index].key, [packs])
  const { listProps, measureRow, slots } = usePageList<HTMLDivElement>({
    count: packs.length,
    estimateSize: CARD_ESTIMATE,
    getItemKey: keyOf,
  })
  return (
    <div {...listProps}>
      {slots.map((slot) => {
        if (slot.kind === 'space') return <div key={slot.key} aria-hidden="true" style={{ height: slot.height }} />
        const pack = packs[slot.item.index]
        return (
          <div key={slot.item.key as string} ref={measureRow} data-index={slot.item.index} className={slot.item.index < packs.length - 1 ? 'pb-4' : undefined}>
            <PackCard pack={pack} progress={progress.get(pack.key)} tf2Found={tf2Found} />
          </div>
        )
      })}
    </div>
  )
}

export function ContentView() {
  const content = useQuery(contentQuery)
  const progress = useContentProgress()
  const data = content.data
  const packs = data?.packs ?? []
  const tf2Found = data?.tf2Found ?? false
  const offline = Boolean(data?.offlineReason)

  const installAll = useCommandMutation('install_content_pack', [QueryKeys.content], { quiet: isBusy })
  const [installingAll, setInstallingAll] = useState(false)

  const toGet = packsToGet(packs, progress)
  const updates = toGet.filter((pack) => pack.status === 'outdated').length
  const running = installingAll || packs.some((pack) => isPackRunning(pack, progress.get(pack.key)))
  const { headline, blurb } = contentHeadline({
    hasData: data !== undefined,
    offline,
    packCount: packs.length,
    running,
    tf2Found,
    toGet: toGet.length,
    updates,
  })
  const aggregate = aggregateProgress(progress)
  const installedBytes = packs.reduce((sum, pack) => sum + (pack.local?.size ?? 0), 0)

  const startInstallAll = async () => {
    const queue = toGet
    setInstallingAll(true)
    try {
      for (const pack of queue) {
        await installAll.mutateAsync({ key: pack.key }).catch(() => {})
      }
    } finally {
      setInstallingAll(false)
    }
  }

  return (
    <PageBody className="flex flex-col gap-4 pt-6">
      <section className="ln-hero rounded-3xl p-7" aria-labelledby="content-heading">
        <ProductMark className="ln-hero-mark" />
        <h1 id="content-heading" className="text-xs font-semibold tracking-[0.14em] uppercase">
          Content
        </h1>
        <p className="mt-2 font-display text-[2.75rem] leading-none font-extrabold uppercase" data-testid="content-headline">
          {headline}
        </p>
        <p className="mt-3 max-w-xl text-sm">{blurb}</p>
        {running && aggregate.total > 0 && (
          <div className="mt-4 flex max-w-md flex-col gap-1.5">
            <Progress value={(aggregate.done / aggregate.total) * 100} label="All downloads" className="h-2" />
            <span className="font-mono text-xs">{formatBytes(aggregate.done) + ' of ' + formatBytes(aggregate.total)}</span>
          </div>
        )}
        <div className="mt-5 flex flex-wrap gap-2">
          <Button
            className="rounded-full bg-brand-foreground text-brand hover:bg-brand-foreground/90"
            disabled={!tf2Found || toGet.length === 0 || running}
            onClick={() => void startInstallAll()}
          >
            <Download />
            {'Install all (' + toGet.length + ')'}
          </Button>
          <Button
            variant="outline"
            className="rounded-full border border-brand-foreground/30 bg-transparent hover:bg-brand-foreground/10"
            onClick={() => void content.refetch()}
          >
            <RefreshCw />
            Refresh
          </Button>
        </div>
        <div className="mt-7 flex flex-wrap gap-x-10 gap-y-4">
          <Figure label="Packs" value={data ? formatCount(packs.length) : '-'} />
          <Figure label="Installed" value={formatBytes(data ? installedBytes : 0)} />
          <Figure label="Free space" value={data && data.freeSpace !== null ? formatBytes(data.freeSpace) : '-'} />
        </div>
      </section>

      {data?.offlineReason && (
        <Alert>
          <WifiOff />
          <AlertTitle>Can't reach Orvex</AlertTitle>
          <AlertDescription>{data.offlineReason}</AlertDescription>
        </Alert>
      )}
      {data && !data.tf2Found && (
        <Alert variant="destructive">
          <AlertTitle>TF2 not found</AlertTitle>
          <AlertDescription>Set your Team Fortress 2 folder in Settings to install content.</AlertDescription>
        </Alert>
      )}

      <h2 className="text-xs font-semibold tracking-[0.14em] text-muted-foreground uppercase">Packs</h2>
      {content.isPending && !content.isError ? (
        <>
          <Skeleton className="h-28" />
          <Skeleton className="h-28" />
        </>
      ) : (
        <PackList packs={packs} progress={progress} tf2Found={tf2Found} />
      )}
      {data && packs.length === 0 && !data.offlineReason && (
        <div className="rounded-2xl bg-card p-6 text-center text-sm text-muted-foreground">
          No content packs yet. New packs show up here when they're released.
        </div>
      )}
    </PageBody>
  )
}
