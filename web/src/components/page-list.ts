// Long lists of a view (packs, custom entries, servers) render only the rows
// near the visible part of the page. They have no scroll box of their own: the
// view's page body scrolls, and the list measures its window from it, so the
// page scrolls as one and every row can be reached by scrolling.
import { defaultRangeExtractor, useVirtualizer, type Range, type VirtualItem } from '@tanstack/react-virtual'
import { useCallback, useLayoutEffect, useState, type FocusEvent } from 'react'
import { usePageScrollElement } from './PageBody'

/** Rows drawn beyond each edge of the visible part, so Tab always finds the next row in place. */
const OVERSCAN = 6

export type ListSlot = { kind: 'row'; item: VirtualItem } | { kind: 'space'; key: string; height: number }

/**
 * The rendered rows in order, with the room of every run of rows left out
 * between them and at both ends, so the list keeps its full height.
 */
export function listSlots(items: readonly VirtualItem[], listStart: number, totalSize: number): ListSlot[] {
  const slots: ListSlot[] = []
  let cursor = listStart
  for (const item of items) {
    if (item.start > cursor) slots.push({ kind: 'space', key: 'before-' + item.index, height: item.start - cursor })
    slots.push({ kind: 'row', item })
    cursor = Math.max(cursor, item.end)
  }
  const end = listStart + totalSize
  if (end > cursor) slots.push({ kind: 'space', key: 'end', height: end - cursor })
  return slots
}

/** The range to draw, plus the row that holds keyboard focus, so scrolling away does not drop the focus. */
export function withKept(range: Range, kept: number | null): number[] {
  const indexes = defaultRangeExtractor(range)
  if (kept === null || kept >= range.count || indexes.includes(kept)) return indexes
  return [...indexes, kept].sort((a, b) => a - b)
}

/**
 * Where the list starts in the scrolling content. It moves only when content
 * changes size (an alert above it, wrapped chips, rows measured, a resized
 * window), and all of that resizes the content wrapper: so it is measured when
 * the wrapper resizes, not on every render, which while scrolling would force
 * a layout on every frame.
 */
function useOffsetIn(list: HTMLElement | null, scroller: HTMLElement | null, count: number): number {
  const [offset, setOffset] = useState(0)
  const measure = useCallback(() => {
    if (!list || !scroller) return
    const top = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop
    setOffset((previous) => (Math.abs(previous - top) < 0.5 ? previous : top))
  }, [list, scroller])
  useLayoutEffect(measure, [measure, count])
  useLayoutEffect(() => {
    if (!list || !scroller || typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(measure)
    for (const child of Array.from(scroller.children)) observer.observe(child)
    return () => observer.disconnect()
  }, [list, scroller, measure])
  return offset
}

export interface PageListOptions {
  count: number
  /** A first guess at a row's height in pixels; every drawn row is measured. */
  estimateSize: number
  /**
   * The key of a row. Keep it the same function for as long as the rows stay
   * the same (useCallback over the list): a new one makes the list place all
   * its rows again, which on every scroll frame of a long list is what makes
   * scrolling slow.
   */
  getItemKey: (index: number) => string
}

/**
 * A virtual list scrolled by the page body. Spread `listProps` on the element
 * that holds the rows, and put `measureRow` with `data-index` on every drawn row.
 */
export function usePageList<T extends HTMLElement>({ count, estimateSize, getItemKey }: PageListOptions) {
  const scroller = usePageScrollElement()
  const [list, setList] = useState<T | null>(null)
  const scrollMargin = useOffsetIn(list, scroller, count)
  const [kept, setKept] = useState<number | null>(null)

  const estimate = useCallback(() => estimateSize, [estimateSize])
  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count,
    getScrollElement: () => scroller,
    estimateSize: estimate,
    getItemKey,
    overscan: OVERSCAN,
    scrollMargin,
    rangeExtractor: (range) => withKept(range, kept),
  })

  const onFocus = useCallback((event: FocusEvent<T>) => {
    const row = (event.target as Element).closest('[data-index]')
    setKept(row ? Number(row.getAttribute('data-index')) : null)
  }, [])
  const onBlur = useCallback((event: FocusEvent<T>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setKept(null)
  }, [])

  const slots = listSlots(virtualizer.getVirtualItems(), scrollMargin, virtualizer.getTotalSize())
  const listProps = { ref: setList, onFocus, onBlur, 'data-page-list': '', 'data-count': count }
  return { listProps, measureRow: virtualizer.measureElement, slots }
}
