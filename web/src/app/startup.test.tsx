import { readFileSync } from 'node:fs'
import path from 'node:path'
import { screen, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { createQueryClient, QueryKeys } from '@/lib/query'
import { deferred, renderWithClient } from '@/test/render'
import { installFakeBridge, removeFakeBridge } from '@/test/fake-bridge'
import { startEarlyQueries } from './startup'
import { Tf2StatusLine } from './Tf2StatusLine'

afterEach(() => {
  removeFakeBridge()
  delete window.__ORVEX_EARLY_DETECTION__
})

const found = { install: { gameDir: '/g', tfDir: '/g/tf', customDir: '/g/tf/custom', patchVersion: '9530000', source: 'auto' } }
const detections = (bridge: ReturnType<typeof installFakeBridge>) =>
  bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'detect_game').length

describe('early start-up queries', () => {
  it('asks for the detection before anything renders, and the status line joins that one call', async () => {
    const answer = deferred<unknown>()
    const bridge = installFakeBridge({ detect_game: () => answer.promise })
    const client = createQueryClient()
    startEarlyQueries(client)
    expect(detections(bridge)).toBe(1)
    renderWithClient(<Tf2StatusLine />, client)
    answer.resolve(found)
    expect(await screen.findByText('TF2 · patch 9530000')).toBeTruthy()
    expect(detections(bridge)).toBe(1)
  })

  it('lets a status line mounted after the answer show it from the cache without asking again', async () => {
    const bridge = installFakeBridge({ detect_game: () => found })
    const client = createQueryClient()
    startEarlyQueries(client)
    await waitFor(() => expect(client.getQueryData(QueryKeys.game)).toEqual(found))
    renderWithClient(<Tf2StatusLine />, client)
    expect(screen.getByText('TF2 · patch 9530000')).toBeTruthy()
    expect(detections(bridge)).toBe(1)
  })

  it('asks nothing without the desktop bridge', () => {
    const client = createQueryClient()
    startEarlyQueries(client)
    expect(client.getQueryCache().getAll()).toHaveLength(0)
  })
})

describe('the detection the document head asks for', () => {
  const script = readFileSync(path.resolve(__dirname, '../../public/early-detect.js'), 'utf8')
  const runHeadScript = () => new Function(script)()
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

  it('is in the cache before the first render when it is back before the main script runs', async () => {
    const bridge = installFakeBridge({ detect_game: () => found })
    runHeadScript()
    expect(detections(bridge)).toBe(1)
    await settle()
    const client = createQueryClient()
    startEarlyQueries(client)
    renderWithClient(<Tf2StatusLine />, client)
    // Shown by the first render itself, not by a later update.
    expect(screen.getByText('TF2 · patch 9530000')).toBeTruthy()
    expect(detections(bridge)).toBe(1)
    expect(window.__ORVEX_EARLY_DETECTION__).toBeUndefined()
  })

  it('is joined while on its way, never asked twice', async () => {
    const answer = deferred<unknown>()
    const bridge = installFakeBridge({ detect_game: () => answer.promise })
    runHeadScript()
    const client = createQueryClient()
    startEarlyQueries(client)
    renderWithClient(<Tf2StatusLine />, client)
    expect(screen.getByText('Detecting TF2…')).toBeTruthy()
    answer.resolve(found)
    expect(await screen.findByText('TF2 · patch 9530000')).toBeTruthy()
    expect(detections(bridge)).toBe(1)
  })

  it('counts as the first attempt when it fails, and the retry asks afresh', async () => {
    let calls = 0
    const bridge = installFakeBridge({
      detect_game: () => (++calls === 1 ? Promise.reject({ code: 'IO', message: 'no' }) : found),
    })
    runHeadScript()
    await settle()
    const client = createQueryClient()
    startEarlyQueries(client)
    // Settled before anything mounts: the retry is the early query's own.
    await waitFor(() => expect(client.getQueryData(QueryKeys.game)).toEqual(found), { timeout: 5000 })
    expect(detections(bridge)).toBe(2)
    renderWithClient(<Tf2StatusLine />, client)
    expect(screen.getByText('TF2 · patch 9530000')).toBeTruthy()
    expect(detections(bridge)).toBe(2)
  })

  it('asks nothing outside the desktop shell', () => {
    runHeadScript()
    expect(window.__ORVEX_EARLY_DETECTION__).toBeUndefined()
  })
})
