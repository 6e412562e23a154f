// Serves the built interface on 127.0.0.1 the way the desktop shell serves it:
// unknown paths fall back to the document, and every HTML answer carries the
// window's content security policy with the hashes of the script files.
import { createHash } from 'node:crypto'
import { readFileSync, readdirSync, statSync } from 'node:fs'
import { createServer } from 'node:http'
import path from 'node:path'

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.txt': 'text/plain',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.woff2': 'font/woff2',
}

export function listFiles(dir, base = dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name)
    return statSync(full).isDirectory() ? listFiles(full, base) : ['/' + path.relative(base, full).split(path.sep).join('/')]
  })
}

export function scriptHashes(dist) {
  return listFiles(dist)
    .filter((file) => file.endsWith('.js'))
    .sort()
    .map((file) => `'sha256-${createHash('sha256').update(readFileSync(path.join(dist, file))).digest('base64')}'`)
}

/** The policy the shell sends, with connect-src opened to our own origin for the notices texts. */
export function contentSecurityPolicy(dist) {
  return [
    "default-src 'self'",
    `script-src 'self' ${scriptHashes(dist).join(' ')}`,
    "style-src 'self'",
    "img-src 'self' data:",
    "font-src 'self' data:",
    "connect-src 'self'",
    "object-src 'none'",
    "base-uri 'self'",
    "form-action 'none'",
    "frame-ancestors 'none'",
  ].join('; ')
}

export function serve(dist, { missing = [] } = {}) {
  const files = new Set(listFiles(dist))
  const policy = contentSecurityPolicy(dist)
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    let key = decodeURIComponent(url.pathname.replace(/\/$/, '')) || '/index.html'
    if (!files.has(key) || missing.includes(key)) key = '/index.html'
    const type = TYPES[path.extname(key)] ?? 'application/octet-stream'
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' }
    if (type === 'text/html') headers['Content-Security-Policy'] = policy
    res.writeHead(200, headers)
    res.end(readFileSync(path.join(dist, key)))
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      resolve({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) })
    })
  })
}
