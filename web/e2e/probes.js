// Injected before the page's scripts in the layout tests: measurements taken
// inside the page, the way a person would meet the interface.
;(() => {
  // --- Contrast -----------------------------------------------------------
  // The contrast of an element's text against what is painted behind it. A
  // canvas composites every background from the page down to the element, so
  // translucent fills and every colour syntax the browser computes are mixed
  // the way it paints them.
  let ctx = null
  const paint = (colour) => {
    if (!ctx) {
      const canvas = document.createElement('canvas')
      canvas.width = canvas.height = 1
      ctx = canvas.getContext('2d', { willReadFrequently: true })
    }
    ctx.fillStyle = '#010203'
    ctx.fillStyle = colour
    if (ctx.fillStyle === '#010203') throw new Error('a colour the canvas cannot read: ' + colour)
    ctx.fillRect(0, 0, 1, 1)
    return Array.from(ctx.getImageData(0, 0, 1, 1).data.slice(0, 3))
  }
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
    })
    return 0.2126 * r + 0.7152 * g + 0.0722 * b
  }
  window.__contrastOf = (el) => {
    const chain = []
    for (let e = el; e; e = e.parentElement) chain.push(e)
    paint('#ffffff')
    let back = paint(getComputedStyle(document.documentElement).backgroundColor)
    for (const e of chain.reverse()) back = paint(getComputedStyle(e).backgroundColor)
    const text = paint(getComputedStyle(el).color)
    const [hi, lo] = [luminance(text), luminance(back)].sort((a, b) => b - a)
    return (hi + 0.05) / (lo + 0.05)
  }

  // --- Reachability ---------------------------------------------------------
  const frames = (n = 2) =>
    new Promise((done) => {
      const step = () => (n-- <= 0 ? done() : requestAnimationFrame(step))
      step()
    })
  const shown = (el) => {
    const r = el.getBoundingClientRect()
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden'
  }
  const describe = (el) => {
    const label = el.getAttribute('aria-label') || el.textContent?.trim().slice(0, 40) || ''
    return `${el.tagName.toLowerCase()}${label ? ' "' + label + '"' : ''}`
  }
  const controls = (root) => [...root.querySelectorAll('button, input, [role="switch"]')].filter(shown)

  /**
   * Scrolls an element into view as the page would for keyboard focus, then
   * checks that a pointer at its centre lands on it (nothing covers it, it
   * is inside the window). Scrolling anything but a view's page body counts
   * as a miss: the window never scrolls, and clipped boxes only by script.
   */
  async function reach(el, label, misses) {
    const scrolled = () => [...document.querySelectorAll('[data-page-body]')].map((b) => b.scrollTop).join()
    const before = scrolled()
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' })
    // A scroll lets the long lists draw their new rows in the next frames.
    if (scrolled() !== before) await frames()
    const r = el.getBoundingClientRect()
    const x = r.left + r.width / 2
    const y = r.top + r.height / 2
    const at = document.elementFromPoint(x, y)
    // A disabled control takes no pointer input, so the point lands on what holds it.
    const passesThrough = getComputedStyle(el).pointerEvents === 'none'
    const landed = at !== null && (el.contains(at) || (passesThrough && at.contains(el)))
    if (!landed) {
      misses.push(`${label} at ${Math.round(x)},${Math.round(y)} is covered by ${at ? describe(at) : 'nothing (outside the window)'}`)
    }
    // A box that clips its content can still be scrolled by a script, but not by a person.
    for (let e = el.parentElement; e; e = e.parentElement) {
      if (e.hasAttribute('data-page-body') || (e.scrollTop === 0 && e.scrollLeft === 0)) continue
      misses.push(`${label} was reached only by scrolling inside ${describe(e).slice(0, 60)}`)
      e.scrollTop = 0
      e.scrollLeft = 0
    }
  }

  /**
   * Walks the current view: every control outside its long lists, then every
   * row of each long list in order, with the controls of each row. Rows of a
   * long list are drawn only near the visible part, so the walk scrolls to
   * each in turn. `rows` caps how many rows of each list are walked.
   */
  window.__reachAll = async ({ rows = Infinity } = {}) => {
    const main = document.querySelector('main')
    const body = main.querySelector('[data-page-body]')
    const misses = []
    const lists = []
    body.scrollTop = 0
    await frames()
    for (const el of controls(main)) {
      if (!el.closest('[data-index]')) await reach(el, describe(el), misses)
    }
    for (const list of main.querySelectorAll('[data-page-list]')) {
      const count = Number(list.getAttribute('data-count'))
      let walked = 0
      for (let i = 0; i < Math.min(count, rows); i++) {
        let row = list.querySelector(`[data-index="${i}"]`)
        for (let tries = 0; !row && tries < 200; tries++) {
          body.scrollTop += body.clientHeight / 2
          await frames()
          row = list.querySelector(`[data-index="${i}"]`)
        }
        if (!row) {
          misses.push(`row ${i} is never drawn`)
          continue
        }
        await reach(row, `row ${i}`, misses)
        for (const el of controls(row)) await reach(el, `row ${i} ${describe(el)}`, misses)
        walked += 1
      }
      lists.push({ count, walked, drawn: list.querySelectorAll('[data-index]').length })
    }
    return { misses, lists }
  }
})()
