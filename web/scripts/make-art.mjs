// Draws the page icon (128 x 128 PNG) and one picture per content pack
// (192 x 192 WebP, with alpha) from the SVG artwork below, rasterised by
// chromium. The results are committed; run `npm run art` after changing them.
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchBrowser } from './browser.mjs'

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)))
const INK = '#111921'

function tile(from, to, glyph) {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 192 192">
  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/></linearGradient></defs>
  <rect x="8" y="8" width="176" height="176" rx="44" fill="url(#g)"/>
  <rect x="8.75" y="8.75" width="174.5" height="174.5" rx="43.25" fill="none" stroke="#ffffff" stroke-opacity=".25" stroke-width="1.5"/>
  <g fill="none" stroke="${INK}" stroke-width="10" stroke-linecap="round" stroke-linejoin="round">${glyph}</g>
</svg>`
}

const PACKS = {
  core: tile('#4cdeff', '#1d8fb0', '<path d="M96 44 141 70v52l-45 26-45-26V70z"/><circle cx="96" cy="96" r="16"/>'),
  hud: tile('#7ef0a4', '#23a35a', '<path d="M60 84h20V64h32v20h20v32h-20v20H80v-20H60z"/><path d="M56 152h80" stroke-width="8"/>'),
  images: tile('#ffd36e', '#e0902a', '<rect x="50" y="56" width="92" height="80" rx="12"/><path d="m58 128 28-30 20 20 14-14 22 24"/><circle cx="118" cy="80" r="8" fill="#111921" stroke="none"/>'),
  maps: tile('#9fe870', '#4f9e2c', '<path d="M48 62 76 50l40 14 28-12v78l-28 12-40-14-28 12z"/><path d="M76 50v78M116 64v78" stroke-width="8"/>'),
  menu: tile('#c7b8ff', '#7a5cf0', '<path d="M58 66h76M58 96h76M58 126h48"/>'),
  'mvm-hud': tile('#ff9a8a', '#d2463a', '<rect x="60" y="56" width="72" height="58" rx="14"/><path d="M80 82h0M112 82h0" stroke-width="14"/><path d="M96 56V42"/><path d="M56 146h80" stroke-width="8"/><path d="M56 146h44" stroke-width="14"/>'),
  mvm: tile('#ffb38a', '#e0642a', '<rect x="56" y="62" width="80" height="66" rx="16"/><path d="M80 92h0M112 92h0" stroke-width="16"/><path d="M82 112h28"/><path d="M96 62V44"/><circle cx="96" cy="40" r="6" fill="#111921" stroke="none"/>'),
  particles: tile('#ffe27a', '#f2a900', '<path d="M96 52v22M96 118v22M52 96h22M118 96h22M66 66l14 14M112 112l14 14M126 66l-14 14M80 112l-14 14"/><circle cx="96" cy="96" r="8" fill="#111921" stroke="none"/>'),
  spray: tile('#ff9fd0', '#d6408f', '<rect x="74" y="78" width="44" height="72" rx="10"/><path d="M84 78V62h24v16"/><path d="M118 60h8M132 50h6M132 70h6" stroke-width="8"/>'),
  ultimate: tile('#8ae9ff', '#6d5cf0', '<path d="m96 48 13.5 29.5 32 3.5-24 21.5 6.8 31.5L96 118l-28.3 16 6.8-31.5-24-21.5 32-3.5z"/>'),
  upgrades: tile('#b4f5e2', '#2bb38c', '<path d="m64 106 32-30 32 30"/><path d="m64 138 32-30 32 30"/><path d="M64 62h64" stroke-width="8"/>'),
}

const ICON = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128">
  <rect x="4" y="4" width="120" height="120" rx="30" fill="#4cdeff"/>
  <g transform="translate(24 24) scale(1.6667)" fill="none" stroke="${INK}" stroke-width="3.5" stroke-linecap="round" stroke-linejoin="round">
    <path d="M24 3.5 41.8 13.75v20.5L24 44.5 6.2 34.25v-20.5z"/><circle cx="24" cy="24" r="9.5"/><path d="M31.5 12.5 16.5 35.5"/>
  </g>
</svg>`

async function rasterise(page, svg, size, type) {
  const dataUrl = await page.evaluate(
    async ({ svg, size, type }) => {
      const img = new Image()
      img.src = 'data:image/svg+xml;base64,' + btoa(svg)
      await img.decode()
      const canvas = document.createElement('canvas')
      canvas.width = size
      canvas.height = size
      canvas.getContext('2d').drawImage(img, 0, 0, size, size)
      return canvas.toDataURL(type, 0.9)
    },
    { svg, size, type },
  )
  const [, base64] = dataUrl.split(',')
  return Buffer.from(base64, 'base64')
}

const browser = await launchBrowser()
try {
  const page = await browser.newPage()
  await page.setContent('<!doctype html><title>art</title>')
  mkdirSync(path.join(root, 'public/packs'), { recursive: true })
  for (const [key, svg] of Object.entries(PACKS)) {
    const bytes = await rasterise(page, svg, 192, 'image/webp')
    if (bytes.subarray(8, 12).toString('ascii') !== 'WEBP') throw new Error(`${key}: chromium did not encode WebP`)
    writeFileSync(path.join(root, 'public/packs', `${key}.webp`), bytes)
  }
  writeFileSync(path.join(root, 'public/icon.png'), await rasterise(page, ICON, 128, 'image/png'))
} finally {
  await browser.close()
}
console.log(`wrote ${Object.keys(PACKS).length} pack pictures and the icon`)
