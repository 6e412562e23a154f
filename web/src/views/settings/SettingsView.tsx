import { useQuery } from '@tanstack/react-query'
import { FolderSearch, Power, RotateCcw, ScrollText } from 'lucide-react'
import { Fragment, useEffect, useState, type ReactNode } from 'react'
import { toast } from 'sonner'
import { LicensesButton } from '@/app/LicensesDialog'
import { PageBody } from '@/components/PageBody'
import { PageHeader } from '@/components/PageHeader'
import { StatusDot } from '@/components/StatusDot'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { Label } from '@/components/ui/label'
import { Separator } from '@/components/ui/separator'
import { Switch } from '@/components/ui/switch'
import { errorMessage, pickFolder } from '@/lib/bridge'
import {
  QueryKeys,
  gameQuery,
  infoQuery,
  settingsQuery,
  useCommandMutation,
  useInstallUpdate,
  useUpdateStatus,
} from '@/lib/query'
import { useDialogGuard } from '@/lib/dialog-guard'
import type { Settings, SettingsPatch } from '@/lib/types'
import { CONCURRENCY_MAX, CONCURRENCY_MIN, readConcurrency, updateStatusText } from './settings'

interface RowProps {
  id?: string
  label: string
  description: ReactNode
  children?: ReactNode
  below?: ReactNode
}

function Row({ id, label, description, children, below }: RowProps) {
  return (
    <div className="py-4">
      <div className="flex items-center justify-between gap-6">
        <div className="flex min-w-0 flex-col gap-1.5">
          <Label id={id ? id + '-label' : undefined} htmlFor={id}>
            {label}
          </Label>
          <div className="min-w-0 text-sm break-words text-muted-foreground">{description}</div>
        </div>
        <div className="flex shrink-0 items-center gap-2">{children}</div>
      </div>
      {below}
    </div>
  )
}

function Group({ title, first = false, rows }: { title: string; first?: boolean; rows: ReactNode[] }) {
  return (
    <section className={first ? undefined : 'mt-6'}>
      <h2 className="text-xs font-semibold tracking-[0.14em] text-muted-foreground uppercase">{title}</h2>
      {rows.map((row, i) => (
        <Fragment key={i}>
          {row}
          {i < rows.length - 1 || title !== 'App' ? <Separator /> : null}
        </Fragment>
      ))}
    </section>
  )
}

export function SettingsView() {
  const settings = useQuery(settingsQuery)
  const game = useQuery(gameQuery)
  const info = useQuery(infoQuery)
  const update = useUpdateStatus()
  const stored: Settings | undefined = settings.data
  const save = useCommandMutation<Settings>('update_settings', [QueryKeys.settings, QueryKeys.game, QueryKeys.content, QueryKeys.custom], {
    success: () => 'Settings saved',
  })
  const check = useCommandMutation('check_for_update', [])
  const install = useInstallUpdate()
  const openLogs = useCommandMutation('open_logs_dir', [])
  const quit = useCommandMutation('quit_app', [])
  const patch = (p: SettingsPatch) => save.run({ patch: p })

  const [launch, setLaunch] = useState('')
  const [concurrency, setConcurrency] = useState('')
  const storedLaunch = stored?.launchOptions
  const storedConcurrency = stored?.concurrency
  // Typed texts follow the stored values when those change, and stay as typed when a fetch brings the same values.
  useEffect(() => {
    if (storedLaunch !== undefined) setLaunch(storedLaunch)
  }, [storedLaunch])
  useEffect(() => {
    if (storedConcurrency !== undefined) setConcurrency(String(storedConcurrency))
  }, [storedConcurrency])

  const commitConcurrency = () => {
    if (!stored) return
    const value = readConcurrency(concurrency, stored.concurrency)
    setConcurrency(String(value))
    if (value !== stored.concurrency) patch({ concurrency: value })
  }

  const folderDialog = useDialogGuard()
  const chooseFolder = () =>
    folderDialog.run(async () => {
      try {
        const folder = await pickFolder('Select your Team Fortress 2 folder')
        if (folder) patch({ tf2Path: folder })
      } catch (error) {
        toast.error(errorMessage(error))
      }
    })

  const detection = game.data
  const installFound = detection?.install ?? null
  const status = update.data
  const phase = status?.phase

  const folderRow = (
    <Row
      label="Team Fortress 2 folder"
      description={
        installFound ? (
          <span className="selectable font-mono text-xs">{installFound.gameDir}</span>
        ) : (
          (detection?.error ?? 'Detecting…')
        )
      }
      below={
        detection && detection.steamRoots.length > 0 ? (
          <p className="mt-2 text-xs text-muted-foreground" data-testid="steam-line">
            {'Steam: ' + detection.steamRoots.join(', ') + ' · ' + detection.libraries.length + ' libraries'}
          </p>
        ) : null
      }
    >
      {installFound ? (
        <Badge variant="secondary">
          <StatusDot tone="ok" />
          {installFound.source === 'manual' ? 'Manual' : 'Detected'}
        </Badge>
      ) : (
        <Badge variant="destructive">Not found</Badge>
      )}
      {stored?.tf2Path && (
        <Button variant="ghost" size="icon" title="Use auto-detection" aria-label="Use auto-detection" onClick={() => patch({ tf2Path: null })}>
          <RotateCcw />
        </Button>
      )}
      <Button variant="outline" disabled={folderDialog.waiting} onClick={chooseFolder}>
        <FolderSearch />
        Choose…
      </Button>
    </Row>
  )

  const launchRow = (
    <Row id="launch-options" label="Launch options" description="Passed to TF2 when launching from Orvex Desktop or the tray.">
      <Input
        id="launch-options"
        className="w-72 font-mono"
        aria-label="Launch options"
        placeholder="-novid -high"
        value={launch}
        onChange={(e) => setLaunch(e.target.value)}
      />
      <Button variant="outline" disabled={!stored || launch === stored.launchOptions} onClick={() => patch({ launchOptions: launch })}>
        Save
      </Button>
    </Row>
  )

  const autoUpdateRow = (
    <Row id="auto-update" label="Auto-update content" description="Update outdated Orvex packs when the app starts.">
      <Switch
        id="auto-update"
        checked={stored?.autoUpdateContent ?? false}
        onCheckedChange={(next) => patch({ autoUpdateContent: next })}
      />
    </Row>
  )

  const concurrencyRow = (
    <Row id="concurrency" label="Download concurrency" description="Parallel file downloads (1–16).">
      <Input
        id="concurrency"
        type="number"
        inputMode="numeric"
        min={CONCURRENCY_MIN}
        max={CONCURRENCY_MAX}
        className="w-20 font-mono"
        aria-label="Download concurrency"
        disabled={!stored}
        value={concurrency}
        onChange={(e) => setConcurrency(e.target.value)}
        onBlur={commitConcurrency}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commitConcurrency()
        }}
      />
    </Row>
  )

  const closeToTrayRow = (
    <Row id="close-to-tray" label="Close to tray" description="Closing the window keeps Orvex Desktop in the system tray.">
      <Switch id="close-to-tray" checked={stored?.closeToTray ?? false} onCheckedChange={(next) => patch({ closeToTray: next })} />
    </Row>
  )

  const updatesRow = (
    <Row label="Updates" description={<span data-testid="update-status">{updateStatusText(status, info.data)}</span>}>
      {phase === 'ready' ? (
        <Button disabled={install.isPending} onClick={() => install.run()}>
          <RotateCcw />
          Restart to update
        </Button>
      ) : (
        <Button
          variant="outline"
          disabled={!status || !status.configured || check.isPending || phase === 'checking' || phase === 'downloading'}
          onClick={() => check.run()}
        >
          Check for updates
        </Button>
      )}
    </Row>
  )

  const logsRow = (
    <Row label="Logs" description={<span className="selectable font-mono text-xs">{info.data?.logDir ?? ''}</span>}>
      <Button variant="outline" onClick={() => openLogs.run()}>
        <ScrollText />
        Open logs
      </Button>
    </Row>
  )

  const licencesRow = (
    <Row label="Open-source licenses" description="Third-party software included in this app and its licenses.">
      <LicensesButton />
    </Row>
  )

  const quitRow = (
    <Row label="Quit Orvex Desktop" description="Stops downloads and removes the tray icon.">
      <Button variant="outline" onClick={() => quit.run()}>
        <Power />
        Quit
      </Button>
    </Row>
  )

  return (
    <>
      <PageHeader title="Settings" />
      <PageBody>
        <div className="max-w-3xl">
          <Group title="Game" first rows={[folderRow, launchRow]} />
          <Group title="Content" rows={[autoUpdateRow, concurrencyRow]} />
          <Group title="App" rows={[closeToTrayRow, updatesRow, logsRow, licencesRow, quitRow]} />
        </div>
      </PageBody>
    </>
  )
}
