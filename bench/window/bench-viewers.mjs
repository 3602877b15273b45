// The compare view and the loupe in headless Chromium, on the face library's sample photos as
// previews (1920 px wide) with small thumbnails made from them:
//  - compare: from setting the view to the frame in which all six edited panes have drawn (each a
//    live renderer of its own), over repeated openings; the figure asked for is within 1 s;
//  - loupe: after a change of the active photo, the frame in which its thumbnail is shown decoded;
//    the figure asked for is the first frame.
//   node bench/window/bench-viewers.mjs        (needs ui/dist and /usr/bin/chromium)
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('../../', import.meta.url))
const demo = join(root, 'ui', 'node_modules', '@vladmandic', 'face-api', 'demo')
const { DIST, startServer } = await import('../../ui/tests/page/harness/server.mjs')
const { createNative } = await import('../../ui/tests/page/harness/native.mjs')
const { launch, missing, openPage } = await import('../../ui/tests/page/harness/browser.mjs')

const PHOTOS = 24
const OPENINGS = 5
const CHANGES = 40
const EDIT = { exposure: 0.4, contrast: 20, highlights: -30, shadows: 25, vibrance: 30, clarity: 15, vignette: -10 }

const why = missing(DIST)
if (why) {
  console.log('bench-viewers: SKIP (' + why + ')')
  process.exit(0)
}

const cache = mkdtempSync(join(tmpdir(), 'qx-bench-viewers-'))
mkdirSync(join(cache, 'previews'))
mkdirSync(join(cache, 'thumbs'))
// Far-apart hashes and capture times: no photo stacks under another.
const hashOf = (i) => Array.from({ length: 16 }, (_, k) => ((i * 2654435761 + k * 40503) >>> (k % 7)) & 15).map((v) => v.toString(16)).join('')
const photos = []
for (let i = 0; i < PHOTOS; i++) {
  const n = (i % 6) + 1
  const stem = `sample${n}-${i}`
  const preview = join(cache, 'previews', stem + '.jpg')
  copyFileSync(join(demo, `sample${n}.jpg`), preview)
  photos.push({
    id: stem, name: stem + '.jpg', relPath: stem + '.jpg', path: '/shoot/' + stem + '.jpg', ext: 'jpg', isRaw: false,
    size: 1, mtime: 0, width: 1920, height: 1280, capturedAt: 1_700_000_000_000 + i * 600_000,
    thumb: join(cache, 'thumbs', stem + '.jpg'), preview,
    metrics: { sharpness: 200, sharpnessGlobal: 200, brightness: 0.5, contrast: 0.2, highlights: 0.01, shadows: 0.05, hash: hashOf(i) },
    faces: [], user: { rating: null, pick: null, color: null }, edit: i < 6 ? { ...EDIT, exposure: 0.1 * i } : null,
    editedThumb: null, mask: null, error: null,
  })
}
const album = { id: 'bench', name: 'Bench', path: '/shoot', photoCount: PHOTOS, createdAt: 0, updatedAt: 0, analyzedAt: 1, analysisMs: 1, cover: null, photos }

const server = await startServer({ cacheDir: cache })
const browser = await launch()
const native = createNative({ albums: [album], cacheDir: cache })
native.handlers.session_load = () => ({ provider: 'vorn', profile: { name: 'Bench', email: 'bench@example.com' } })
const tab = await openPage(browser, { origin: server.origin, native })
const { page } = tab
try {
  await page.waitForFunction(() => window.__qxTest && window.__qxTest.store.state.authReady)

  // Thumbnails as the native side writes them: 320 px on the long edge.
  const thumbs = await page.evaluate(async (list) => {
    const out = {}
    for (const [stem, src] of list) {
      const bmp = await createImageBitmap(await (await fetch('/__file/' + encodeURIComponent(src))).blob())
      const c = new OffscreenCanvas(320, Math.round((320 * bmp.height) / bmp.width))
      c.getContext('2d').drawImage(bmp, 0, 0, c.width, c.height)
      out[stem] = [...new Uint8Array(await (await c.convertToBlob({ type: 'image/jpeg', quality: 0.85 })).arrayBuffer())]
    }
    return out
  }, photos.map((p) => [p.id, p.preview]))
  for (const [stem, bytes] of Object.entries(thumbs)) writeFileSync(join(cache, 'thumbs', stem + '.jpg'), Buffer.from(bytes))

  await page.locator('.album-card', { hasText: 'Bench' }).first().click()
  await page.waitForSelector('.grid-wrap')
  await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running)

  // ---- compare: six edited photos ----
  const edited = photos.slice(0, 6).map((p) => p.id)
  const compare = []
  for (let k = 0; k < OPENINGS; k++) {
    compare.push(await page.evaluate(async (ids) => {
      const s = window.__qxTest.store.state
      s.view = 'grid'
      s.marked = new Set(ids)
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      const t0 = performance.now()
      s.view = 'compare'
      let frames = 0
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r))
        frames++
        if (document.querySelectorAll('.compare .develop .frame.ready').length === ids.length) break
        if (performance.now() - t0 > 60_000) return { ms: Infinity, frames }
      }
      return { ms: performance.now() - t0, frames }
    }, edited))
  }

  // What the six previews cost without the view: read and decoded together, as the panes load them.
  const decode = []
  for (let k = 0; k < 3; k++) {
    decode.push(await page.evaluate(async (paths) => {
      const t0 = performance.now()
      await Promise.all(paths.map(async (p) => (await window.__qxTest.loadBitmap(p)).close()))
      return performance.now() - t0
    }, photos.slice(0, 6).map((p) => p.preview)))
  }

  // ---- loupe: the thumbnail in the first frame after a change ----
  const loupe = await page.evaluate(async (changes) => {
    const st = window.__qxTest.store
    st.state.marked = new Set()
    st.state.activeId = st.visible.value[6].id
    st.state.stack = false
    st.state.view = 'loupe'
    await new Promise((r) => setTimeout(r, 500))
    const out = []
    const vis = st.visible.value
    for (let k = 0; k < changes; k++) {
      const next = vis[6 + ((k * 7) % (vis.length - 6))]
      if (next.id === st.state.activeId) continue
      await new Promise((r) => requestAnimationFrame(r))
      st.state.activeId = next.id
      const want = '/__file/' + encodeURIComponent(next.thumb)
      let frame = 0
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r))
        frame++
        const img = document.querySelector('.loupe .thumb-img')
        if (img && img.getAttribute('src').split('?')[0] === want && img.complete && img.naturalWidth > 0) break
        if (frame > 600) break
      }
      out.push(frame)
      // let the preview come in, as a person looks before moving on
      await new Promise((r) => setTimeout(r, 120))
    }
    return out
  }, CHANGES)

  const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))]
  const ms = compare.map((c) => c.ms)
  console.log(`== compare view, six edited photos (1920 px previews), ${OPENINGS} openings, headless Chromium (software GL)`)
  console.log(`   all six drawn after: median ${quantile(ms, 0.5).toFixed(0)} ms, max ${Math.max(...ms).toFixed(0)} ms ` +
    `(first opening ${ms[0].toFixed(0)} ms), frames in that time median ${quantile(compare.map((c) => c.frames), 0.5)}  ` +
    `target 1000 ms ${Math.max(...ms) <= 1000 ? 'ok' : 'OVER'}`)
  console.log(`   the six previews read and decoded alone, together: median ${quantile(decode, 0.5).toFixed(0)} ms; ` +
    `opening / bare decode ${(quantile(ms, 0.5) / quantile(decode, 0.5)).toFixed(2)}`)
  const first = loupe.filter((f) => f === 1).length
  console.log(`== loupe, ${loupe.length} changes of photo: thumbnail shown in frame 1 after ${first} of ${loupe.length}, ` +
    `worst frame ${Math.max(...loupe)}  target frame 1 ${first === loupe.length ? 'ok' : 'MISSED'}`)
} finally {
  await tab.close().catch((e) => console.error(String(e)))
  await browser.close()
  await server.close()
  rmSync(cache, { recursive: true, force: true })
}
