// A stand-in for one login provider's web API on 127.0.0.1: scripted replies by
// method and path, and every request as it arrived (headers and JSON body).
import { createServer } from 'node:http'

/**
 * `routes` maps "METHOD /path" to a reply {status, body} or to a function of the
 * request giving one (or a promise of one, for a slow provider); anything else answers 404 with
 * an empty object.
 */
export async function startFakeProvider(routes = {}) {
  const requests = []
  const server = createServer((req, res) => {
    let raw = ''
    req.setEncoding('utf8')
    req.on('data', (c) => { raw += c })
    req.on('end', async () => {
      let body = null
      try { body = raw ? JSON.parse(raw) : null } catch { body = raw }
      const seen = { method: req.method, path: req.url, headers: { ...req.headers }, raw, body }
      requests.push(seen)
      const route = routes[`${req.method} ${req.url}`]
      const reply = (typeof route === 'function' ? await route(seen) : route) ?? { status: 404, body: {} }
      const text = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body ?? null)
      res.writeHead(reply.status, { 'Content-Type': 'application/json' })
      res.end(text)
    })
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const { port } = server.address()
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    routes,
    stop: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()) }),
  }
}
