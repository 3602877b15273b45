// Shared set-up of the album-screen page tests: the fixture albums with generated
// thumbnails in a temporary cache folder, the stand-in native side that opens them,
// a signed-in page, and the screenshots under build/page-shots/albums/.
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { DIST, startServer } from './harness/server.mjs'
import { createNative, fail } from './harness/native.mjs'
import { launch, missing, openPage } from './harness/browser.mjs'

export const SUITE = 'albums'
export const skip = missing(DIST)
if (skip) console.log('page tests: SKIP (' + skip + ')')

const FIXTURES = new URL('../fixtures/albums/', import.meta.url)
export const fixture = (name) => JSON.parse(readFileSync(new URL(name + '.json', FIXTURES), 'utf8'))

export const SESSION = { provider: 'vorn', profile: { name: 'Ana Lima', email: 'ana@estudio.com' } }

/** Draws one small JPEG per stem in a blank page: a seeded gradient with blobs and the faces as ovals. */
async function drawThumbs(browser, specs) {
  const page = await browser.newPage()
  const out = await page.evaluate(async (specs) => {
    const result = {}
    for (const { stem, faces, tone } of specs) {
      const c = document.createElement('canvas')
      c.width = 256
      c.height = 320
      const g = c.getContext('2d')
      let seed = [...stem].reduce((s, ch) => (s * 31 + ch.charCodeAt(0)) >>> 0, 7)
      const r = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32)
      const hue = Math.floor(r() * 360)
      const grad = g.createLinearGradient(0, 0, 256, 320)
      grad.addColorStop(0, `hsl(${hue},45%,62%)`)
      grad.addColorStop(1, `hsl(${(hue + 60) % 360},40%,28%)`)
      g.fillStyle = grad
      g.fillRect(0, 0, 256, 320)
      for (let i = 0; i < 6; i++) {
        g.fillStyle = `hsla(${(hue + i * 40) % 360},50%,${30 + r() * 40}%,.6)`
        g.beginPath(); g.arc(r() * 256, 200 + r() * 120, 24 + r() * 48, 0, 7); g.fill()
      }
      for (const f of faces) {
        g.fillStyle = '#e8c4a8'
        g.beginPath(); g.ellipse((f.x + f.w / 2) * 256, (f.y + f.h / 2) * 320, f.w * 128, f.h * 160, 0, 0, 7); g.fill()
      }
      if (tone) { g.fillStyle = tone; g.fillRect(0, 0, 256, 320) }
      const blob = await new Promise((done) => c.toBlob(done, 'image/jpeg', 0.85))
      result[stem] = [...new Uint8Array(await blob.arrayBuffer())]
    }
    return result
  }, specs)
  await page.close()
  return out
}

const TONES = { DARK: 'rgba(0,0,0,.85)', BLOWN: 'rgba(255,255,255,.8)', SOFT: 'rgba(128,128,128,.5)' }

/**
 * Starts a signed-in page on the home screen over the named fixture albums. The cache folder holds
 * every thumbnail the albums name; `open_folder` answers the album stored for that path.
 */
export async function startAlbums({ albums = ['shoot'], pickFolder = null, init = null } = {}) {
  const cache = mkdtempSync(join(tmpdir(), 'qx-albums-'))
  mkdirSync(join(cache, 'thumbs'))
  const docs = albums.map((n) => (typeof n === 'string' ? fixture(n) : JSON.parse(JSON.stringify(n))))
  const specs = new Map()
  const local = (t) => (t && t.startsWith('thumbs/') ? join(cache, t) : t)
  for (const a of docs) {
    a.cover = local(a.cover)
    for (const p of a.photos) {
      if (p.thumb?.startsWith('thumbs/')) specs.set(p.thumb.slice(7, -4), { stem: p.thumb.slice(7, -4), faces: p.faces ?? [], tone: TONES[p.id] ?? null })
      p.thumb = local(p.thumb)
      p.preview = p.preview ? local(p.thumb) : null
    }
  }
  const browser = await launch()
  const drawn = await drawThumbs(browser, [...specs.values()])
  for (const [stem, bytes] of Object.entries(drawn)) writeFileSync(join(cache, 'thumbs', stem + '.jpg'), Buffer.from(bytes))

  const server = await startServer({ cacheDir: cache })
  const native = createNative({ albums: docs, cacheDir: cache, pickFolder, version: '1.4.0' })
  native.handlers.session_load = () => SESSION
  native.handlers.auth_api = () => fail('sem rede')
  native.handlers.open_folder = ({ path }) => [...native.albums.values()].find((a) => a.path === path) ?? fail('pasta inválida')
  native.handlers.rename_album = ({ id, name }) => { const a = native.albums.get(id); if (a) a.name = name; return null }
  native.handlers.remove_album = ({ id }) => { native.albums.delete(id); return null }
  const tab = await openPage(browser, { origin: server.origin, native })
  if (init) { await tab.context.addInitScript(init); await tab.page.reload() }
  await tab.page.waitForFunction(() => window.__qxTest && window.__qxTest.store.state.authReady)
  return {
    ...tab, native, cache, server, browser,
    store: (fn, arg) => tab.page.evaluate(fn, arg),
    /** Opens an album from the list by a click on its card, as a person does. */
    async openAlbum(name) {
      await tab.page.locator('.album-card', { hasText: name }).first().click()
      await tab.page.waitForSelector('.grid-wrap')
    },
    shot: (name) => tab.shot(SUITE, name),
    async stop() {
      try { await tab.close() } finally {
        await browser.close()
        await server.close()
        rmSync(cache, { recursive: true, force: true })
      }
    },
  }
}

/** The texts of the elements matching a selector, whitespace collapsed. */
export async function texts(page, selector) {
  return page.$$eval(selector, (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()))
}
