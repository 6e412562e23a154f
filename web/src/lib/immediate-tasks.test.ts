import { afterEach, describe, expect, it, vi } from 'vitest'
import { installSetImmediate, makeSetImmediate } from './immediate-tasks'

// jsdom posts window messages without a source; a browser names the posting window.
function postLikeABrowser(win: Window) {
  return vi.spyOn(win, 'postMessage').mockImplementation((data: unknown) => {
    setTimeout(() => win.dispatchEvent(new MessageEvent('message', { data, source: win })), 0)
  })
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 10))

// A window of its own for each case: a listener, once added, stays on its window.
function freshWindow(): Window {
  const frame = document.createElement('iframe')
  document.body.append(frame)
  return frame.contentWindow as Window
}

afterEach(() => {
  vi.restoreAllMocks()
  document.body.replaceChildren()
})

describe('setImmediate for the page', () => {
  it('runs each task once, in order, after the caller returns', async () => {
    const win = freshWindow()
    postLikeABrowser(win)
    const schedule = makeSetImmediate(win)
    const ran: string[] = []
    schedule(() => ran.push('a'))
    schedule(() => {
      ran.push('b')
      schedule(() => ran.push('d'))
    })
    schedule(() => ran.push('c'))
    expect(ran).toEqual([])
    await vi.waitFor(() => expect(ran).toEqual(['a', 'b', 'c', 'd']))
    await settle()
    expect(ran).toEqual(['a', 'b', 'c', 'd'])
  })

  it("hides its messages from the page's listeners, and runs nothing for another sender's", async () => {
    const win = freshWindow()
    postLikeABrowser(win)
    const schedule = makeSetImmediate(win)
    const seen: unknown[] = []
    win.addEventListener('message', (event) => seen.push(event.data))
    const task = vi.fn()
    schedule(task)
    await vi.waitFor(() => expect(task).toHaveBeenCalledTimes(1))
    // The same text from another window neither runs a task nor is hidden.
    const other = vi.fn()
    schedule(other)
    win.dispatchEvent(new MessageEvent('message', { data: 'orvex:immediate-task', source: null }))
    expect(other).not.toHaveBeenCalled()
    win.postMessage('hello', '*')
    await vi.waitFor(() => expect(seen).toEqual(['orvex:immediate-task', 'hello']))
    await vi.waitFor(() => expect(other).toHaveBeenCalledTimes(1))
    expect(seen).toEqual(['orvex:immediate-task', 'hello'])
  })

  it('keeps a setImmediate the page already has', () => {
    const own = () => {}
    const win = { setImmediate: own, addEventListener: vi.fn() } as unknown as Window
    installSetImmediate(win)
    expect((win as unknown as { setImmediate: unknown }).setImmediate).toBe(own)
    expect(win.addEventListener).not.toHaveBeenCalled()
  })
})
