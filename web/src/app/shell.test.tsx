import { QueryClientProvider, useQuery } from '@tanstack/react-query'
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { toast } from 'sonner'
import { twMerge } from 'tailwind-merge'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { TooltipProvider } from '@/components/ui/tooltip'
import { createQueryClient, QueryKeys } from '@/lib/query'
import type { GameDetection, Tf2Install, UpdateStatus } from '@/lib/types'
import { resetErrorReporting } from '@/lib/errors/reporter'
import { appError, installFakeBridge, removeFakeBridge, type CommandHandler } from '@/test/fake-bridge'
import { renderWithClient } from '@/test/render'
import { AppShell } from './AppShell'
import { CrashScreen } from './CrashScreen'
import { DEVELOPMENT_NOTE, LicensesButton, loadNotices, NOTICE_BLOCK_LINES, noticeBlocks } from './LicensesDialog'
import { Sidebar } from './Sidebar'
import { tf2Status } from './Tf2StatusLine'
import { UpdateReadyBanner } from './UpdateReadyBanner'

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() }, Toaster: () => null }))
vi.mock('tailwind-merge', async (actual) => {
  const real = await actual<typeof import('tailwind-merge')>()
  return { ...real, twMerge: vi.fn(real.twMerge) }
})

afterEach(() => {
  removeFakeBridge()
  vi.unstubAllGlobals()
  vi.mocked(toast.error).mockReset()
  window.history.replaceState(null, '', '/')
})

const install = (patchVersion: string | null): Tf2Install => ({
  gameDir: '/g',
  tfDir: '/g/tf',
  customDir: '/g/tf/custom',
  patchVersion,
  source: 'auto',
})
const detection = (inst: Tf2Install | null) => ({ install: inst }) as GameDetection

describe('TF2 status line', () => {
  it.each([
    ['no result yet', undefined, false, 'off', 'Detecting TF2…'],
    ['a failed detection', detection(install('9530000')), true, 'off', 'Detecting TF2…'],
    ['an install with a patch version', detection(install('9530000')), false, 'ok', 'TF2 · patch 9530000'],
    ['an install without steam.inf', detection(install(null)), false, 'ok', 'TF2 found'],
    ['an empty patch version', detection(install('')), false, 'ok', 'TF2 found'],
    ['no install', detection(null), false, 'err', 'TF2 not found'],
  ])('%s', (_label, data, failed, tone, text) => {
    expect(tf2Status(data, failed)).toEqual({ tone, text })
  })
})

const shellCommands: Record<string, CommandHandler> = {
  detect_game: () => detection(install(null)),
  get_settings: () => ({ autoUpdateContent: false }),
  list_content_packs: () => ({ packs: [], tf2Found: true, offlineReason: null, freeSpace: null }),
  update_status: () => ({ configured: false, currentVersion: '0.1.1', phase: 'idle' }),
  launch_tf2: () => Promise.reject(appError('INVALID', 'no handler for steam:// URLs')),
}

describe('AppShell', () => {
  it('navigates by the sidebar, launches TF2 and shows the shell texts', async () => {
    const bridge = installFakeBridge(shellCommands)
    window.history.replaceState(null, '', '/#servers')
    // Inside the tooltip provider, as App puts it.
    renderWithClient(
      <TooltipProvider>
        <AppShell />
      </TooltipProvider>,
    )
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Servers')
    expect(screen.getByRole('button', { name: 'Servers' }).getAttribute('aria-current')).toBe('page')
    expect(screen.queryByText('Browser preview · mocked backend')).toBeNull()
    await waitFor(() => expect(screen.getByTestId('tf2-status').textContent).toBe('TF2 found'))

    fireEvent.click(screen.getByRole('button', { name: 'Custom folder' }))
    expect(window.location.hash).toBe('#custom')
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Custom folder')

    fireEvent.click(screen.getByRole('button', { name: /Launch TF2/ }))
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('no handler for steam:// URLs'))
    expect(bridge.invoke).toHaveBeenCalledWith('launch_tf2', {})

    await waitFor(() => expect(bridge.listening()).toContain('auth://error'))
    act(() => bridge.emit('auth://error', 'keyring'))
    expect(toast.error).toHaveBeenLastCalledWith('Sign-in failed (keyring)')
    expect(bridge.listening()).toEqual(expect.arrayContaining(['content://progress', 'auth://error', 'updater://status']))
  })

  it('draws the sidebar, the first screen, without merging classes', () => {
    installFakeBridge(shellCommands)
    vi.mocked(twMerge).mockClear()
    renderWithClient(<Sidebar view="content" onNavigate={() => {}} />)
    // The first merge builds tailwind-merge's tables, which would delay the first screen.
    expect(twMerge).not.toHaveBeenCalled()
    const theme = screen.getByRole('button', { name: 'Toggle theme' }).className.split(' ')
    expect(theme).toContain('rounded-full')
    expect(theme).not.toContain('rounded-lg')
  })
})

describe('UpdateReadyBanner', () => {
  const ready = (version: string): UpdateStatus => ({ configured: true, currentVersion: '0.1.1', phase: 'ready', version, notes: null })

  it('stays away for a dismissed version and comes back for a newer one', async () => {
    const bridge = installFakeBridge({ update_status: () => ready('0.2.0') })
    renderWithClient(<UpdateReadyBanner />)
    const banner = await screen.findByRole('region', { name: 'Update ready' })
    expect(banner.textContent).toContain('Orvex Desktop 0.2.0 is downloaded. Restart to update, it takes a few seconds.')
    fireEvent.click(within(banner).getByRole('button', { name: 'Later' }))
    expect(screen.queryByRole('region', { name: 'Update ready' })).toBeNull()

    await waitFor(() => expect(bridge.listening()).toContain('updater://status'))
    act(() => bridge.emit('updater://status', ready('0.2.0')))
    expect(screen.queryByRole('region', { name: 'Update ready' })).toBeNull()
    act(() => bridge.emit('updater://status', ready('0.2.1')))
    expect((await screen.findByRole('region', { name: 'Update ready' })).textContent).toContain('0.2.1')
  })

  it('says why it cannot restart while an operation runs, and keeps the banner', async () => {
    installFakeBridge({
      update_status: () => ready('0.2.0'),
      install_update: () => Promise.reject(appError('BUSY', 'an operation on the core pack is already in progress')),
    })
    renderWithClient(<UpdateReadyBanner />)
    fireEvent.click(await screen.findByRole('button', { name: 'Restart to update' }))
    await waitFor(() => expect(toast.error).toHaveBeenCalledTimes(1))
    expect(vi.mocked(toast.error).mock.calls[0][0]).toBe(
      "Can't restart yet: an operation on the core pack is already in progress. Restart when it's done.",
    )
    expect(screen.getByRole('region', { name: 'Update ready' })).toBeTruthy()
  })
})

describe('licence notices', () => {
  const LINE = 16
  const SHOWN_LINES = 20
  /**
   * jsdom lays nothing out, so the dialog would draw no block: while this holds, the
   * notices' box shows 20 lines of 16 px and a drawn block is as tall as its lines.
   * Answers what puts the layout back.
   */
  function layOutNotices(): () => void {
    const linesOf = (text: string) => text.split('\n').length - (text.endsWith('\n') ? 1 : 0)
    const plainHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight')!.get!
    const boxHeight = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === 'licenses-text' ? SHOWN_LINES * LINE : plainHeight.call(this)
    })
    const blockHeight = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.index === undefined ? 0 : linesOf(this.textContent ?? '') * LINE
    })
    return () => {
      boxHeight.mockRestore()
      blockHeight.mockRestore()
    }
  }
  const text = (body: string) => new Response(body, { headers: { 'content-type': 'text/plain' } })
  const html = () => new Response('<!doctype html>', { headers: { 'content-type': 'text/html' } })

  it.each([
    ['both present', [text('npm notices'), text('native notices')], 'npm notices\n\nnative notices'],
    ['only the first', [text('npm notices'), html()], 'npm notices'],
    ['only the second', [new Response('gone', { status: 404 }), text('native notices')], 'native notices'],
    ['both answered with the document', [html(), html()], DEVELOPMENT_NOTE],
    ['both unfetchable', [new TypeError('Failed to fetch'), new TypeError('Failed to fetch')], DEVELOPMENT_NOTE],
  ])('%s', async (_label, answers, expected) => {
    const queue = [...answers]
    const fetcher = vi.fn(async (_path: string) => {
      const answer = queue.shift()
      if (answer instanceof Error) throw answer
      return answer as Response
    })
    await expect(loadNotices(fetcher as unknown as typeof fetch)).resolves.toBe(expected)
    expect(fetcher.mock.calls.map(([path]) => path)).toEqual(['/THIRD_PARTY_NOTICES.txt', '/THIRD_PARTY_NOTICES_NATIVE.txt'])
  })

  it.each([
    ['one line', 'MIT', 2, [['MIT', 1]]],
    ['whole blocks', 'a\nb\nc\nd\n', 2, [['a\nb\n', 2], ['c\nd\n', 2]]],
    ['a shorter last block', 'a\nb\nc', 2, [['a\nb\n', 2], ['c', 1]]],
    ['empty lines', '\n\n\n', 2, [['\n\n', 2], ['\n', 1]]],
  ])('cuts %s into blocks of whole lines', (_label, text, perBlock, blocks) => {
    expect(noticeBlocks(text, perBlock).map((b) => [b.text, b.lines])).toEqual(blocks)
  })

  it('draws only the blocks near the view, each at its place, and shows every block in order when scrolled through', async () => {
    const native = Array.from({ length: 4 * NOTICE_BLOCK_LINES }, (_, i) => 'line ' + i).join('\n')
    const whole = 'npm notices\n\n' + native
    vi.stubGlobal(
      'fetch',
      vi.fn(async (path: string) => new Response(path.includes('NATIVE') ? native : 'npm notices', { headers: { 'content-type': 'text/plain' } })),
    )
    const restoreLayout = layOutNotices()
    try {
      renderWithClient(<LicensesButton />)
      fireEvent.click(screen.getByRole('button', { name: 'View licenses' }))
      const dialog = await screen.findByRole('dialog', { name: 'Open-source licenses' })
      const box = within(dialog).getByTestId('licenses-text')
      await waitFor(() => expect(box.getAttribute('aria-busy')).toBe('false'))
      const holder = box.firstElementChild as HTMLElement
      const expected = noticeBlocks(whole)
      expect(expected.map((b) => b.lines)).toEqual([50, 50, 50, 50, 2])
      const startOf = (index: number) => expected.slice(0, index).reduce((room, b) => room + b.lines * LINE, 0)

      // What the page holds at one scroll position: the drawn blocks' indices, after
      // checking that each shows its own text at its own place and that no other block
      // holds any text.
      const seen = new Map<number, string>()
      const drawnNow = () => {
        const blocks = Array.from(holder.children) as HTMLElement[]
        expect(blocks).toHaveLength(expected.length)
        const drawn = blocks.flatMap((block, index) => (block.hidden ? [] : [index]))
        for (const [index, block] of blocks.entries()) {
          if (block.hidden) {
            expect(block.textContent, 'block ' + index + ' is hidden but holds text').toBe('')
            continue
          }
          expect(block.dataset.index).toBe(String(index))
          expect(block.textContent).toBe(expected[index].text)
          expect(block.style.transform).toBe('translateY(' + startOf(index) + 'px)')
          seen.set(index, block.textContent!)
        }
        // The room of all 202 lines, whichever of them are drawn.
        expect(holder.style.height).toBe(202 * LINE + 'px')
        return drawn
      }

      // Opened at the top: the first block (20 lines shown) and one beyond it.
      expect(drawnNow()).toEqual([0, 1])
      expect(box.textContent).toBe(expected[0].text + expected[1].text)

      // A box's height at a time, to the end: every line passes through the view.
      const end = 202 * LINE + 2 * 12 - SHOWN_LINES * LINE
      for (let top = SHOWN_LINES * LINE; top < end + SHOWN_LINES * LINE; top += SHOWN_LINES * LINE) {
        act(() => {
          box.scrollTop = Math.min(top, end)
          fireEvent.scroll(box)
        })
        const drawn = drawnNow()
        expect(drawn.length, 'blocks drawn at ' + box.scrollTop).toBeLessThanOrEqual(4)
        expect(drawn.length).toBeGreaterThan(0)
      }
      expect(drawnNow()).toContain(expected.length - 1)
      expect([...seen.keys()].sort((a, b) => a - b)).toEqual(expected.map((_, index) => index))
      expect([...seen.entries()].sort(([a], [b]) => a - b).map(([, text]) => text).join('')).toBe(whole)
    } finally {
      restoreLayout()
    }
  })

  it('shows the development note instead of loading for ever when the texts cannot be fetched', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))))
    const restoreLayout = layOutNotices()
    try {
      renderWithClient(<LicensesButton />)
      fireEvent.click(screen.getByRole('button', { name: 'View licenses' }))
      const dialog = await screen.findByRole('dialog', { name: 'Open-source licenses' })
      await waitFor(() => expect(within(dialog).getByTestId('licenses-text').textContent).toBe(DEVELOPMENT_NOTE))
      expect(within(dialog).getByTestId('licenses-text').getAttribute('aria-busy')).toBe('false')
    } finally {
      restoreLayout()
    }
  })
})

describe('CrashScreen', () => {
  it('replaces the interface on a rendering error, reports it, and "Try again" renders it again from the cache', async () => {
    resetErrorReporting()
    const bridge = installFakeBridge({ detect_game: () => detection(install('9530000')), report_client_error: () => null })
    let broken = true
    function Fragile() {
      const game = useQuery({ queryKey: QueryKeys.game, queryFn: () => bridge.invoke('detect_game', {}) as Promise<GameDetection> })
      if (game.data && broken) {
        throw new Error('render failed')
      }
      return <p>{game.data ? 'patch ' + game.data.install?.patchVersion : 'loading'}</p>
    }
    const client = createQueryClient()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    render(
      <CrashScreen>
        <QueryClientProvider client={client}>
          <Fragile />
        </QueryClientProvider>
      </CrashScreen>,
    )
    const alert = await screen.findByRole('alert')
    expect(alert.textContent).toContain('Something went wrong')
    expect(alert.textContent).toContain('Orvex Desktop hit an unexpected error. Your files were not changed.')
    const reports = bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'report_client_error')
    expect(reports).toHaveLength(1)
    expect(reports[0][1]).toMatchObject({ report: { message: 'render failed' } })

    broken = false
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }))
    expect(screen.getByText('patch 9530000')).toBeTruthy()
    expect(bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'detect_game')).toHaveLength(1)
  })
})
