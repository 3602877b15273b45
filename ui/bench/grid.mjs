// Times the album screens on the generated 5,000-photo album with cached thumbnails, in
// Debian's Chromium on the built page (ui/dist) and the stand-in native side of the page
// tests: entering the album, a mark, a typed search letter, a sort change, a scroll through
// the whole grid against a plain element, the sidebar after a change of the active photo and
// the histogram of a 560-pixel thumbnail. Run with `npm run bench:grid` after a build.
import { build } from 'esbuild'
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { DIST, startServer } from '../tests/page/harness/server.mjs'
import { createNative } from '../tests/page/harness/native.mjs'
import { launch, missing, openPage } from '../tests/page/harness/browser.mjs'

const why = missing(DIST)
if (why) { console.log('grid bench: SKIP (' + why + ')'); process.exit(0) }

const outfile = fileURLToPath(new URL('../node_modules/.bench/album.mjs', import.meta.url))
await build({ entryPoints: [fileURLToPath(new URL('./album.ts', import.meta.url))], outfile, bundle: true, platform: 'node', format: 'esm', logLevel: 'error' })
const { makeAlbum } = await import(pathToFileURL(outfile).href)

const cache = mkdtempSync(join(tmpdir(), 'qx-grid-bench-'))
mkdirSync(join(cache, 'thumbs'))
const THUMBS = 24
const browser = await launch()
{
  // Thumbnails 448 x 560, drawn once and shared round-robin by the album's photos.
  const page = await browser.newPage()
  const jpegs = await page.evaluate(async (n) => {
    const out = []
    for (let i = 0; i < n; i++) {
      const c = document.createElement('canvas'); c.width = 448; c.height = 560
      const g = c.getContext('2d')
      const grad = g.createLinearGradient(0, 0, 448, 560)
      grad.addColorStop(0, `hsl(${i * 15},45%,60%)`); grad.addColorStop(1, `hsl(${i * 15 + 60},40%,25%)`)
      g.fillStyle = grad; g.fillRect(0, 0, 448, 560)
      for (let k = 0; k < 8; k++) { g.fillStyle = `hsla(${(i * 15 + k * 40) % 360},50%,50%,.6)`; g.beginPath(); g.arc((k * 97) % 448, 200 + (k * 61) % 360, 40 + k * 6, 0, 7); g.fill() }
      const blob = await new Promise((done) => c.toBlob(done, 'image/jpeg', 0.85))
      out.push([...new Uint8Array(await blob.arrayBuffer())])
    }
    return out
  }, THUMBS)
  jpegs.forEach((bytes, i) => writeFileSync(join(cache, 'thumbs', `t${i}.jpg`), Buffer.from(bytes)))
  await page.close()
}
const album = makeAlbum({ thumb: (i) => join(cache, 'thumbs', `t${i % THUMBS}.jpg`) })
album.name = 'Bench 5000'
album.analyzedAt = 1_700_000_000_000
album.analysisMs = 600_000
album.cull = { shootType: 'wedding', mode: 'custom' }
for (const p of album.photos) p.preview = p.thumb

const server = await startServer({ cacheDir: cache })
const native = createNative({ albums: [album], cacheDir: cache })
native.handlers.session_load = () => ({ provider: 'vorn', profile: { name: 'Bench' } })
native.handlers.auth_api = () => ({ status: 500 })
native.handlers.open_folder = () => native.albums.get(album.id)
const tab = await openPage(browser, { origin: server.origin, native })
const { page } = tab
await page.waitForFunction(() => window.__qxTest?.store.state.authReady)
await page.waitForSelector('.album-card')

const rows = []
const report = (name, v, target, lower = true, unit = 'ms') => {
  const ok = lower ? v <= target : v >= target
  const aim = Number.isFinite(target) ? `target ${lower ? '≤' : '≥'} ${+target.toFixed(2)}  ${ok ? 'ok' : 'OVER'}` : ''
  rows.push(`${name.padEnd(56)} ${v.toFixed(1).padStart(8)} ${unit.padEnd(3)} ${aim}`)
}
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1]

// Entering the album: from the click on its card to the first frame with painted cards.
const enter = await page.evaluate(() => new Promise((done) => {
  const t0 = performance.now()
  document.querySelector('.album-card').click()
  const wait = () => {
    const imgs = [...document.querySelectorAll('.grid .card img')]
    if (imgs.length && imgs.every((i) => i.complete && i.naturalWidth > 0)) requestAnimationFrame(() => done(performance.now() - t0))
    else requestAnimationFrame(wait)
  }
  requestAnimationFrame(wait)
}))
report('enter album -> first painted cards', enter, 1500)
rows.push(`  (includes the stand-in's answer of ${(JSON.stringify(album).length / 1e6).toFixed(1)} MB through the test bridge)`)
await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running, null, { timeout: 120_000 })

/** Time from an action to the first frame after `ready()` holds, median of runs. */
async function frameAfter(runs, action, ready) {
  const xs = []
  for (let i = 0; i < runs; i++) {
    xs.push(await page.evaluate(([a, r, i]) => new Promise((done) => {
      const act = new Function('i', a)
      const ok = new Function('i', r)
      const t0 = performance.now()
      act(i)
      const wait = () => (ok(i) ? requestAnimationFrame(() => done(performance.now() - t0)) : requestAnimationFrame(wait))
      wait()
    }), [action, ready, i]))
  }
  return median(xs)
}

// X then P on the active card: the rejected tag comes and goes.
await page.evaluate(() => { const s = window.__qxTest.store.state; s.useMine = true })
report('key X on the active card -> its tag painted', await frameAfter(15,
  `const cards = document.querySelectorAll('.grid .card'); const c = cards[i % cards.length]; window.__qxTest.store.state.activeId = c.dataset.id;
   window.dispatchEvent(new KeyboardEvent('keydown', { key: i % 2 ? 'p' : 'x', bubbles: true }))`,
  `const c = document.querySelectorAll('.grid .card')[i % document.querySelectorAll('.grid .card').length]; return !!c && (i % 2 ? !c.querySelector('.tag.rejected') : !!c.querySelector('.tag.rejected'))`), 50)

report('one typed search letter -> repaint', await frameAfter(10,
  `window.__qxTest.store.state.search = i % 2 ? '' : '1'`,
  `return true`), 50)
await page.evaluate(() => { window.__qxTest.store.state.search = '' })

report('sort change -> repaint', await frameAfter(8,
  `window.__qxTest.store.state.sort = ['name', 'score', 'sharp', 'date'][i % 4]`,
  `return true`), 100)

// Scrolling the whole grid at 3,000 px/s against a plain element of the same height.
const scroll = async (plain) => page.evaluate(async (plain) => {
  let el = document.querySelector('.grid-wrap')
  if (plain) {
    const d = document.createElement('div'); d.style.cssText = `position:fixed;left:0;top:58px;width:${el.clientWidth}px;height:${el.clientHeight}px;overflow:auto;z-index:45;background:var(--bg)`
    const inner = document.createElement('div'); inner.style.cssText = `height:${el.scrollHeight}px;background:linear-gradient(var(--surface),var(--surface-3))`
    d.appendChild(inner); document.body.appendChild(d); el = d
  }
  el.scrollTop = 0
  const total = el.scrollHeight - el.clientHeight
  const frames = []
  await new Promise((done) => {
    let start = null, last = null
    const step = (now) => {
      if (start == null) { start = now; last = now }
      else { frames.push(now - last); last = now }
      const y = (now - start) * 3
      el.scrollTop = y
      if (y < total && now - start < 20_000) requestAnimationFrame(step); else done()
    }
    requestAnimationFrame(step)
  })
  if (plain) el.remove()
  const fps = frames.length / (frames.reduce((a, b) => a + b, 0) / 1000)
  return { median: [...frames].sort((a, b) => a - b)[frames.length >> 1], fps, frames: frames.length }
}, plain)
const plain = await scroll(true)
const grid = await scroll(false)
report('scroll at 3,000 px/s: grid frame time (median)', grid.median, 1.5 * plain.median)
report('scroll at 3,000 px/s: plain element frame time (median)', plain.median, Infinity)
report('scroll: grid / plain frame time ratio', grid.median / plain.median, 1.5, true, 'x')
report('scroll: grid frames per second', grid.fps, 50, false, 'fps')

// The sidebar after a change of the active photo, the histogram left out.
report('sidebar after an active-photo change (no histogram)', await frameAfter(15,
  `const ps = window.__qxTest.store.photos.value; window.__qxTest.store.state.activeId = ps[(i * 331) % ps.length].id`,
  `const id = window.__qxTest.store.state.activeId; return document.querySelector('.sidebar .active .file')?.textContent === window.__qxTest.store.photoById.value.get(id).name`), 16)

const hist = []
for (let i = 0; i < 10; i++) {
  hist.push(await page.evaluate(async (p) => { const t0 = performance.now(); await window.__qxTest.histogram(p); return performance.now() - t0 }, join(cache, 'thumbs', `t${i}.jpg`)))
}
report('histogram of a 448x560 thumbnail', median(hist), 30)

const load = (await import('node:os')).loadavg()[0]
console.log(`load average ${load.toFixed(1)} on ${(await import('node:os')).cpus().length} cores (figures scale with it)`)
console.log(`grid bench: ${album.photos.length} photos, ${await page.evaluate(() => window.__qxTest.store.visible.value.length)} visible cards (stacked), Chromium headless`)
for (const r of rows) console.log(r)
await tab.close().catch((e) => console.log('page problems:', String(e).slice(0, 300)))
await browser.close()
await server.close()
rmSync(cache, { recursive: true, force: true })
