// The licences dialog's notices, read in a page (the browser preview's tests and the real
// window's flows both run it there; it must stay self-contained).
//
// In the page: scrolls the licences dialog's notices from their top to their end, each step
// putting the bottom of the last drawn block at the box's top edge so that the next block
// comes into view, and gathers each drawn block's text by its place in the list. Answers
// the text gathered, the blocks never drawn, where drawn blocks were not next ones in the
// list, the most blocks drawn at once, and the blocks that held text while not drawn.
export async function sweepNotices() {
  const box = document.querySelector('[role="dialog"] [data-testid="licenses-text"]')
  const holder = box.firstElementChild
  // A frame of this dialog can take a second in a window drawn in software, so the steps
  // wait for the page's work, not for frames: a scroll event sent at once has the list
  // draw its blocks there and then, and a step is read once the drawn blocks stay the
  // same. (While a scroll goes on, a newly drawn block may stand at its guessed place
  // until the next frame measures it; where blocks stand once scrolling stops is what
  // the flow's scroll stops check.)
  const nextTask = () => new Promise((ran) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = ran
    channel.port2.postMessage(null)
  })
  const drawnNow = () => Array.from(holder.children).map((block, index) => ({ block, index })).filter(({ block }) => !block.hidden)
  const standing = () => drawnNow().map(({ index }) => index).join(' ')
  const scrollTo = async (top) => {
    box.scrollTop = top
    box.dispatchEvent(new Event('scroll'))
    for (let before = null, tries = 0; tries < 20; tries++) {
      await nextTask()
      const now = standing()
      if (now === before) return
      before = now
    }
  }
  const texts = []
  const misplaced = []
  const hiddenWithText = new Set()
  let mostDrawn = 0
  await scrollTo(0)
  for (let step = 0; step <= 2 * holder.children.length; step++) {
    const blocks = Array.from(holder.children).map((block, index) => ({ block, index }))
    for (const { block, index } of blocks) if (block.hidden && block.textContent !== '') hiddenWithText.add(index)
    const drawn = blocks.filter(({ block }) => !block.hidden)
    mostDrawn = Math.max(mostDrawn, drawn.length)
    for (const { block, index } of drawn) texts[index] = block.textContent
    if (drawn.some(({ index }, k) => k > 0 && index !== drawn[k - 1].index + 1)) misplaced.push(`at ${box.scrollTop}: ${drawn.map(({ index }) => index)}`)
    if (box.scrollTop >= box.scrollHeight - box.clientHeight - 1) break
    const last = drawn.at(-1)?.block
    const lastBottom = last ? last.getBoundingClientRect().bottom - box.getBoundingClientRect().top - box.clientTop + box.scrollTop : 0
    await scrollTo(Math.max(box.scrollTop + box.clientHeight / 2, lastBottom - 1))
  }
  return {
    blocks: holder.children.length,
    mostDrawn,
    missing: Array.from(holder.children, (_, index) => index).filter((index) => texts[index] === undefined),
    misplaced: misplaced.slice(0, 10),
    hiddenWithText: hiddenWithText.size,
    text: texts.join(''),
  }
}
