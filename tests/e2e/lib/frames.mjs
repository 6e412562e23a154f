// Painted frames of the window: a recorder in the page notes the time of every animation
// frame while the test does something, so the test can tell the longest the window went
// without drawing a frame. A page whose script thread is stuck laying out draws nothing:
// no frame comes until the work ends, and the gap shows it.

import { PATIENCE } from './app.mjs'

/** Frames waited for after an action, so work the action left for later frames counts too. */
const SETTLING_FRAMES = 3

/**
 * How long a script that waits for frames may run: a window drawn in software on a busy
 * machine can take seconds a frame, and a frame count that the driver's own limit cuts off
 * would fail the test for the machine's load, not for the page. A guard, not a measurement.
 */
const FRAMES_PATIENCE = 10 * PATIENCE

/** Runs an asynchronous page script that waits for frames, under FRAMES_PATIENCE. */
export async function waitForFrames(browser, script, ...args) {
  const { script: usual } = await browser.getTimeouts()
  await browser.setTimeout({ script: FRAMES_PATIENCE })
  try {
    return await browser.executeAsync(script, ...args)
  } finally {
    await browser.setTimeout({ script: usual })
  }
}

// In the page: starts a recorder under window[name] (replacing any earlier one).
function startRecorder(name) {
  const rec = { stamps: [performance.now()], running: true }
  window[name] = rec
  const tick = (time) => {
    rec.stamps.push(time)
    if (rec.running) requestAnimationFrame(tick)
  }
  requestAnimationFrame(tick)
}

// In the page (asynchronous script): waits `settling` more frames, stops the recorder and
// answers the frames seen and the longest gap between two of them, up to this moment.
function stopRecorder(name, settling, done) {
  const rec = window[name]
  const until = rec.stamps.length + settling
  const finish = () => {
    rec.running = false
    const stamps = [...rec.stamps, performance.now()]
    let longest = 0
    let at = 0
    for (let i = 1; i < stamps.length; i++) {
      const gap = stamps[i] - stamps[i - 1]
      if (gap > longest) {
        longest = gap
        at = stamps[i - 1] - stamps[0]
      }
    }
    done({ frames: rec.stamps.length - 1, longestGap: Math.round(longest), at: Math.round(at), span: Math.round(stamps.at(-1) - stamps[0]) })
  }
  const wait = () => (rec.stamps.length >= until ? finish() : requestAnimationFrame(wait))
  requestAnimationFrame(wait)
}

/**
 * Runs `action` (an async function of the test that returns once what it started has
 * settled, e.g. after waiting for the dialog to be drawn) and answers what the window
 * painted meanwhile: {frames, longestGap, at, span} in milliseconds, `at` the time into
 * the action where the longest gap began.
 */
export async function framesDuring(browser, action, name = '__orvexFrames') {
  await browser.execute(startRecorder, name)
  await action()
  return waitForFrames(browser, stopRecorder, name, SETTLING_FRAMES)
}

// In the page (asynchronous): makes the element draw itself again on each of `count`
// frames (its outline changes colour, nothing moves), then puts it back.
function redrawEachFrame(selector, count, done) {
  const el = document.querySelector(selector)
  const outline = el.style.outline
  let n = 0
  const next = () => {
    if (n === count) {
      el.style.outline = outline
      requestAnimationFrame(() => done())
      return
    }
    el.style.outline = `1px solid rgba(0, 0, 0, ${n % 2 ? 0.01 : 0.02})`
    n++
    requestAnimationFrame(next)
  }
  requestAnimationFrame(next)
}

/**
 * What one frame of the window costs as it stands, with the element drawn anew each
 * frame and no other work: {frames, longestGap, ...} of framesDuring. In a window drawn
 * in software (the tests' virtual display) a blurred backdrop alone can take longer than
 * any frame budget; an action adds its own work on top of this.
 */
export function frameCost(browser, selector, count = 8) {
  return framesDuring(browser, () => waitForFrames(browser, redrawEachFrame, selector, count))
}
