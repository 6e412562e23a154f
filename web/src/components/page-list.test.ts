import type { VirtualItem } from '@tanstack/react-virtual'
import { describe, expect, it } from 'vitest'
import { listSlots, withKept } from './page-list'

const item = (index: number, start: number, size = 50): VirtualItem => ({ key: 'k' + index, index, start, end: start + size, size, lane: 0 })
const shape = (slots: ReturnType<typeof listSlots>) => slots.map((s) => (s.kind === 'row' ? s.item.index : s.height))

describe('listSlots', () => {
  // The list starts 200 px down the page and holds 10 rows of 50 px: 500 px in all.
  it.each([
    ['the first rows drawn: room for the rest below', [item(0, 200), item(1, 250)], [0, 1, 400]],
    ['rows in the middle: room above and below', [item(4, 400), item(5, 450)], [200, 4, 5, 200]],
    ['the last rows drawn: room above only', [item(8, 600), item(9, 650)], [400, 8, 9]],
    ['a focused row far below the drawn ones keeps its place', [item(0, 200), item(1, 250), item(8, 600)], [0, 1, 300, 8, 50]],
    ['nothing drawn: the whole height as room', [], [500]],
  ])('%s', (_label, items, expected) => {
    expect(shape(listSlots(items, 200, 500))).toEqual(expected)
  })
})

describe('withKept', () => {
  const range = { startIndex: 10, endIndex: 14, overscan: 2, count: 100 }
  it.each([
    ['nothing focused', null, [8, 9, 10, 11, 12, 13, 14, 15, 16]],
    ['a focused row inside the range', 12, [8, 9, 10, 11, 12, 13, 14, 15, 16]],
    ['a focused row above the range joins it in order', 2, [2, 8, 9, 10, 11, 12, 13, 14, 15, 16]],
    ['a focused row below the range joins it in order', 90, [8, 9, 10, 11, 12, 13, 14, 15, 16, 90]],
    ['a focused index past a list that shrank is dropped', 100, [8, 9, 10, 11, 12, 13, 14, 15, 16]],
  ])('%s', (_label, kept, expected) => {
    expect(withKept(range, kept)).toEqual(expected)
  })
})
