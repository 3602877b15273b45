// Serves the built page (ui/dist) on 127.0.0.1 the way the shell serves its embedded assets, the
// file route /__file/<encoded path>, limited to one cache folder as the shell limits it, and the
// commands /__ipc/<name>, answered by the stand-in native side the page's context installed.
import { createServer } from 'node:http'
import { readFile, realpath, stat } from 'node:fs/promises'
import { extname, join, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { NATIVE_COOKIE, nativeNamed } from './native.mjs'

export const DIST = fileURLToPath(new URL('../../../dist/', import.meta.url))

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.bin': 'application/octet-stream',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.wasm': 'application/wasm',
}

/** The content type by signature (PNG, JPEG), else by extension. */
export function contentType(key, bytes) {
  if (bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) return 'image/png'
  if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'image/jpeg'
  return TYPES[extname(key)] ?? 'application/octet-stream'
}

async function fileAt(dir, key) {
  const root = resolve(dir)
  const p = resolve(root, '.' + key)
  if (p !== root && !p.startsWith(root + sep)) return null
  try {
    if (!(await stat(p)).isFile()) return null
    return await readFile(p)
  } catch {
    return null
  }
}

/** The asset lookup: the key, key + ".html", key + "/index.html", then the start page. */
export async function lookup(root, path) {
  let key = decodeURIComponent(path)
  if (key.length > 1 && key.endsWith('/')) key = key.slice(0, -1)
  if (key === '' || key === '/') key = '/index.html'
  for (const k of [key, key + '.html', key + '/index.html', '/index.html']) {
    const bytes = await fileAt(root, k)
    if (bytes) return { key: k, bytes }
  }
  return null
}

function cookie(req, name) {
  for (const part of (req.headers.cookie ?? '').split(';')) {
    const [k, ...v] = part.trim().split('=')
    if (k === name) return v.join('=')
  }
  return null
}

async function readBody(req) {
  const chunks = []
  for await (const c of req) chunks.push(c)
  return Buffer.concat(chunks).toString('utf8')
}

async function serveIpc(req, res, path) {
  const native = nativeNamed(cookie(req, NATIVE_COOKIE))
  const name = decodeURIComponent(path.slice('/__ipc/'.length))
  const body = await readBody(req)
  const r = native ? await native.serve(name, body, req.headers.accept ?? '') : { status: 404, contentType: 'text/plain', body: `Command ${name} not found` }
  const bytes = typeof r.body === 'string' ? Buffer.from(r.body) : r.body
  res.writeHead(r.status, { 'Content-Type': r.contentType, 'Content-Length': bytes.length, 'Cache-Control': 'no-store', ...r.headers })
  res.end(bytes)
}

async function inside(folder, path) {
  try {
    const real = await realpath(path)
    return real.startsWith((await realpath(folder)) + sep) ? real : null
  } catch {
    return null
  }
}

/**
 * Starts the server; `cacheDir` is the only folder /__file/ serves. Resolves to
 * { origin, close(), swap(key, bytes|null) } where swap replaces (or with null removes) one asset.
 */
export async function startServer({ dist = DIST, cacheDir } = {}) {
  const swapped = new Map()
  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1')
      if (url.pathname.startsWith('/__ipc/') && req.method === 'POST') {
        await serveIpc(req, res, url.pathname)
        return
      }
      if (url.pathname.startsWith('/__file/')) {
        const path = decodeURIComponent(url.pathname.slice('/__file/'.length))
        const real = cacheDir ? await inside(cacheDir, path) : null
        if (!real) {
          res.writeHead(403, { 'Content-Type': 'text/plain' }).end('forbidden')
          return
        }
        const bytes = await readFile(real)
        res.writeHead(200, { 'Content-Type': contentType(real, bytes) }).end(bytes)
        return
      }
      const key = decodeURIComponent(url.pathname)
      if (swapped.has(key)) {
        const bytes = swapped.get(key)
        if (bytes) {
          res.writeHead(200, { 'Content-Type': contentType(key, bytes) }).end(bytes)
          return
        }
      }
      const hit = await lookup(dist, swapped.has(key) ? '/index.html' : url.pathname)
      if (!hit) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('asset not found: ' + url.pathname)
        return
      }
      res.writeHead(200, { 'Content-Type': contentType(hit.key, hit.bytes) }).end(hit.bytes)
    } catch (e) {
      res.writeHead(500, { 'Content-Type': 'text/plain' }).end(String(e))
    }
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const { port } = server.address()
  return {
    origin: `http://127.0.0.1:${port}`,
    /** Replaces one asset's bytes; null answers it as a missing key (the start page). */
    swap: (key, bytes) => swapped.set(key, bytes),
    restore: () => swapped.clear(),
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r) }),
  }
}
