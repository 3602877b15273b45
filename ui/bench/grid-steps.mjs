// The album-screen figures, shared by headless Chromium (`npm run bench:grid`) and the real
// window (bench/window/bench-grid.mjs): the generated 5,000-photo album, its thumbnails, and each
// figure as a body run in the page by `run(body, args)` with t = window.__qxTest.
import { build } from 'esbuild'
import { loadavg, cpus } from 'node:os'
import { fileURLToPath, pathToFileURL } from 'node:url'

export const THUMBS = 24

// In the page: `n` thumbnails 448 x 560 as base64 JPEGs, shared round-robin by the album's photos.
export const DRAW_THUMBS = `
  const [n] = args
  const out = []
  for (let i = 0; i < n; i++) {
    const c = document.createElement('canvas'); c.width = 448; c.height = 560
    const g = c.getContext('2d')
    const grad = g.createLinearGradient(0, 0, 448, 560)
    grad.addColorStop(0, 'hsl(' + i * 15 + ',45%,60%)'); grad.addColorStop(1, 'hsl(' + (i * 15 + 60) + ',40%,25%)')
    g.fillStyle = grad; g.fillRect(0, 0, 448, 560)
    for (let k = 0; k < 8; k++) {
      g.fillStyle = 'hsla(' + (i * 15 + k * 40) % 360 + ',50%,50%,.6)'
      g.beginPath(); g.arc((k * 97) % 448, 200 + (k * 61) % 360, 40 + k * 6, 0, 7); g.fill()
    }
    const blob = await new Promise((done) => c.toBlob(done, 'image/jpeg', 0.85))
    const bytes = new Uint8Array(await blob.arrayBuffer())
    let bin = ''
    for (let j = 0; j < bytes.length; j += 0x8000) bin += String.fromCharCode(...bytes.subarray(j, j + 0x8000))
    out.push(btoa(bin))
  }
  return out`

/** The generated album, analysed and with cull settings, photo i showing `thumb(i)`. */
export async function benchAlbum(id, thumb) {
  const outfile = fileURLToPath(new URL('../node_modules/.bench/album.mjs', import.meta.url))
  await build({ entryPoints: [fileURLToPath(new URL('./album.ts', import.meta.url))], outfile, bundle: true, platform: 'node', format: 'esm', logLevel: 'error' })
  const { makeAlbum } = await import(pathToFileURL(outfile).href)
  const album = makeAlbum({ thumb })
  album.id = id
  album.name = 'Bench 5000'
  album.analyzedAt = 1_700_000_000_000
  album.analysisMs = 600_000
  album.cull = { shootType: 'wedding', mode: 'custom' }
  for (const p of album.photos) p.preview = p.thumb
  return album
}

const HELPERS = `
  const now = () => performance.now()
  const frame = () => new Promise((r) => requestAnimationFrame(r))
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
  const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1]
  const s = t.store.state
  // From act(i) to the first frame after ready(i) holds, median of n runs.
  const frameAfter = async (n, act, ready) => {
    const xs = []
    for (let i = 0; i < n; i++) {
      await sleep(60)
      await frame()
      xs.push(await new Promise((done) => {
        const t0 = now()
        act(i)
        const wait = () => (ready(i) ? requestAnimationFrame(() => done(now() - t0)) : requestAnimationFrame(wait))
        wait()
      }))
    }
    return median(xs)
  }
`

// From the click on the album's card to the first frame whose cards' thumbnails are all decoded.
const ENTER = `
  const t0 = performance.now()
  const card = document.querySelector('.album-card')
  card.click()
  return await new Promise((done) => {
    const wait = () => {
      const imgs = [...document.querySelectorAll('.grid .card img')]
      if (imgs.length && imgs.every((i) => i.complete && i.naturalWidth > 0)) requestAnimationFrame(() => done(performance.now() - t0))
      else requestAnimationFrame(wait)
    }
    requestAnimationFrame(wait)
  })`

// Once the album is shown: every other figure in one call.
const FIGURES = HELPERS + `
  const [thumbs] = args
  for (let i = 0; i < 6000 && s.analysis.running; i++) await sleep(50)
  s.useMine = true
  const cards = () => document.querySelectorAll('.grid .card')
  const out = {}
  // X then P on the active card: the rejected tag comes and goes.
  out.mark = await frameAfter(15, (i) => {
    const c = cards()[i % cards().length]; s.activeId = c.dataset.id
    window.dispatchEvent(new KeyboardEvent('keydown', { key: i % 2 ? 'p' : 'x', bubbles: true }))
  }, (i) => {
    const c = cards()[i % cards().length]
    return !!c && (i % 2 ? !c.querySelector('.tag.rejected') : !!c.querySelector('.tag.rejected'))
  })
  out.search = await frameAfter(10, (i) => { s.search = i % 2 ? '' : '1' }, () => true)
  s.search = ''
  out.sort = await frameAfter(8, (i) => { s.sort = ['name', 'score', 'sharp', 'date'][i % 4] }, () => true)

  // The whole grid scrolled at 3,000 px/s, and a plain element of the same height in the same view.
  const scroll = async (plain) => {
    let el = document.querySelector('.grid-wrap')
    if (plain) {
      const d = document.createElement('div')
      d.style.cssText = 'position:fixed;left:0;top:58px;width:' + el.clientWidth + 'px;height:' + el.clientHeight + 'px;overflow:auto;z-index:45;background:var(--bg)'
      const inner = document.createElement('div')
      inner.style.cssText = 'height:' + el.scrollHeight + 'px;background:linear-gradient(var(--surface),var(--surface-3))'
      d.appendChild(inner); document.body.appendChild(d); el = d
    }
    el.scrollTop = 0
    await frame()
    const total = el.scrollHeight - el.clientHeight
    const frames = []
    await new Promise((done) => {
      let start = null, last = null
      const step = (ts) => {
        if (start == null) { start = ts; last = ts } else { frames.push(ts - last); last = ts }
        const y = (ts - start) * 3
        el.scrollTop = y
        if (y < total && ts - start < 90000) requestAnimationFrame(step); else done()
      }
      requestAnimationFrame(step)
    })
    if (plain) el.remove()
    return { median: median(frames), fps: frames.length / (frames.reduce((a, b) => a + b, 0) / 1000), frames: frames.length, height: total }
  }
  out.plain = await scroll(true)
  out.grid = await scroll(false)

  // The sidebar after a change of the active photo, the histogram left out.
  const ps = t.store.photos.value
  out.sidebar = await frameAfter(15, (i) => { s.activeId = ps[(i * 331) % ps.length].id },
    () => document.querySelector('.sidebar .active .file')?.textContent === t.store.photoById.value.get(s.activeId).name)

  const hist = []
  for (let i = 0; i < 10; i++) { const t0 = now(); await t.histogram(thumbs[i % thumbs.length]); hist.push(now() - t0) }
  out.histogram = median(hist)
  out.photos = ps.length
  out.visible = t.store.visible.value.length
  return out`

/**
 * Times the album screens on the page `run` reaches, its home showing the bench album as the first
 * card; prints each figure against its target, `met` or `MISSED`.
 */
export async function measureGrid(name, run, { thumbs, docBytes, fpsTarget = true }) {
  const rows = []
  const line = (what, v, target, { lower = true, unit = 'ms' } = {}) => {
    const ok = lower ? v <= target : v >= target
    rows.push(`${what.padEnd(52)} measured ${v.toFixed(1).padStart(7)} ${unit.padEnd(3)} vs target ${lower ? '≤' : '≥'} ${+target.toFixed(2)} ${unit.padEnd(3)} ${ok ? 'met' : 'MISSED'}`)
  }
  const load = () => loadavg().map((l) => l.toFixed(1)).join(' ')
  const startLoad = load()
  const enter = await run(ENTER, [])
  const f = await run(FIGURES, [thumbs])
  console.log(`== grid bench, ${name}: ${f.photos} photos, ${f.visible} visible cards (stacked); ` +
    `load average ${startLoad} at the start, ${load()} at the end on ${cpus().length} cores (figures scale with it)`)
  console.log(`   (entering includes the album document of ${(docBytes / 1e6).toFixed(1)} MB through the bridge; ` +
    `scroll: grid ${f.grid.frames} frames over ${f.grid.height} px, plain element ${f.plain.frames} frames, ` +
    `plain median frame ${f.plain.median.toFixed(1)} ms)`)
  line('enter album -> first painted cards', enter, 1500)
  line('key X/P on the active card -> its tag painted', f.mark, 50)
  line('one typed search letter -> repaint', f.search, 50)
  line('sort change -> repaint', f.sort, 100)
  line('scroll 3,000 px/s: grid / plain median frame time', f.grid.median / f.plain.median, 1.5, { unit: 'x' })
  // The frame-rate floor is asked of Chromium only; the window's figure is shown beside the ratio.
  if (fpsTarget) line('scroll 3,000 px/s: grid frames per second', f.grid.fps, 50, { lower: false, unit: 'fps' })
  else rows.push(`${'scroll 3,000 px/s: grid frames per second'.padEnd(52)} measured ${f.grid.fps.toFixed(1).padStart(7)} fps (no target here)`)
  line('sidebar after an active-photo change (no histogram)', f.sidebar, 16)
  line('histogram of a 448x560 thumbnail', f.histogram, 30)
  for (const r of rows) console.log('   ' + r)
}
