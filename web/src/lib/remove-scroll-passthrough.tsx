// Stand-in for react-remove-scroll (aliased at build time). The real module
// injects a style element, which the window's security policy refuses, and the
// page never scrolls as a whole, so there is nothing to lock.
import { createElement, forwardRef, type ElementType, type ReactNode } from 'react'

interface Props {
  as?: ElementType
  children?: ReactNode
  [prop: string]: unknown
}

const DROPPED = [
  'allowPinchZoom',
  'shards',
  'enabled',
  'removeScrollBar',
  'inert',
  'noIsolation',
  'forwardProps',
  'gapMode',
  'lockRef',
  'noRelative',
  'sideCar',
  'onScrollCapture',
  'onWheelCapture',
  'onTouchMoveCapture',
]

export const RemoveScroll = Object.assign(
  forwardRef<unknown, Props>(function RemoveScroll({ as = 'div', children, ...rest }, ref) {
    const props: Record<string, unknown> = { ref }
    for (const [key, value] of Object.entries(rest)) {
      if (!DROPPED.includes(key)) props[key] = value
    }
    return createElement(as as ElementType, props, children as ReactNode)
  }),
  { classNames: { fullWidth: 'width-before-scroll-bar', zeroRight: 'right-scroll-bar-position' } },
)

export default RemoveScroll
