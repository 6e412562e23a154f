import { screen, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { createQueryClient, QueryKeys } from '@/lib/query'
import { deferred, renderWithClient } from '@/test/render'
import { installFakeBridge, removeFakeBridge } from '@/test/fake-bridge'
import { startEarlyQueries } from './startup'
import { Tf2StatusLine } from './Tf2StatusLine'

afterEach(() => removeFakeBridge())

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
