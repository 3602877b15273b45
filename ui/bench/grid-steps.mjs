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
  // The moment the frame being rendered now is done: a task queued from an animation-frame
  // callback runs once that frame's style, layout and paint are over.
  const afterRender = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(now()); c.port2.postMessage(0) })
  // From act(i) to the end of the first frame that shows ready(i), median of n runs. act runs at
  // the start of a frame, so what it changes can be painted in that very frame; prepare(i) runs
  // first and settles, so that what it started (a new active photo, its histogram) is not timed.
  const frameAfter = async (n, act, ready, prepare) => {
    const xs = []
    for (let i = 0; i < n; i++) {
      if (prepare) { prepare(i); await sleep(250) }
      await sleep(60)
      xs.push(await new Promise((done) => requestAnimationFrame(() => {
        const t0 = now()
        act(i)
        // The page's own update runs in the microtasks after act.
        const look = () => (ready(i) ? afterRender().then((t1) => done(t1 - t0)) : requestAnimationFrame(look))
        Promise.resolve().then(() => Promise.resolve()).then(look)
      })))
    }
    return median(xs)
  }
`

// From the click on the album's card to the end of the first frame whose cards' thumbnails are all
// decoded.
const ENTER = `
  const t0 = performance.now()
  const card = document.querySelector('.album-card')
  card.click()
  return await new Promise((done) => {
    const wait = () => {
      const imgs = [...document.querySelectorAll('.grid .card img')]
      if (imgs.length && imgs.every((i) => i.complete && i.naturalWidth > 0)) {
        const c = new MessageChannel(); c.port1.onmessage = () => done(performance.now() - t0); c.port2.postMessage(0)
      } else requestAnimationFrame(wait)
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
  const target = (i) => cards()[i % Math.min(10, cards().length)]
  out.mark = await frameAfter(15,
    (i) => window.dispatchEvent(new KeyboardEvent('keydown', { key: i % 2 ? 'p' : 'x', bubbles: true })),
    (i) => { const c = target(i); return !!c && (i % 2 ? !c.querySelector('.tag.rejected') : !!c.querySelector('.tag.rejected')) },
    (i) => { s.activeId = target(i).dataset.id })
  // The header's count is the visible list's: the grid has been redrawn for the new search.
  out.search = await frameAfter(10, (i) => { s.search = i % 2 ? '' : '1' },
    () => document.querySelector('.album .sub b')?.textContent === String(t.store.visible.value.length))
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
  document.querySelector('.grid-wrap').scrollTop = 0
  await sleep(300)

  // The sidebar after a change of the active photo to one far away in the grid (its histogram
  // comes later and is timed on its own below).
  const ps = t.store.photos.value
  out.sidebar = await frameAfter(15, (i) => { s.activeId = ps[(i * 331) % ps.length].id },
    () => document.querySelector('.sidebar .active .file')?.textContent === t.store.photoById.value.get(s.activeId).name)

  // The last change of the active photo scrolls the grid smoothly across up to 95,000 px for over
  // a second; the histogram is timed once that scroll has come to rest.
  const wrap = document.querySelector('.grid-wrap')
  for (let still = 0, last = -1, end = now() + 10000; still < 10 && now() < end; await frame()) {
    still = wrap.scrollTop === last ? still + 1 : 0
    last = wrap.scrollTop
  }
  const hist = []
  for (let i = 0; i < 10; i++) { const t0 = now(); await t.histogram(thumbs[i % thumbs.length]); hist.push(now() - t0) }
  out.histogram = median(hist)
  out.photos = ps.length
  out.visible = t.store.visible.value.length
  return out`

const load = () => loadavg().map((l) => l.toFixed(1)).join(' ')

/**
 * Times the album screens on the page `run` reaches, its home showing the bench album as the first
 * card; prints each figure against its goal, `met` or `MISSED`. `engine` is 'chromium' or
 * 'window': the window's goals for a mark and a search letter are counted in frames of a plain
 * element scrolled in the same view, whose median frame is printed beside them. `cpu()`, when
 * given, is the processor time the browser's processes and the native side (or its stand-in) have
 * used so far (ms), printed for entering: it grows less with the load than the wall time.
 */
export async function measureGrid(name, run, { engine, docBytes, thumbs, cpu }) {
  const window = engine === 'window'
  const rows = []
  const line = (what, v, target, { lower = true, unit = 'ms', note = '' } = {}) => {
    const ok = lower ? v <= target : v >= target
    rows.push(`${what.padEnd(52)} measured ${v.toFixed(1).padStart(7)} ${unit.padEnd(3)} vs goal ${lower ? '≤' : '≥'} ${(+target.toFixed(1)).toString().padStart(6)} ${unit.padEnd(3)} ${(ok ? 'met' : 'MISSED').padEnd(6)} ${note}`)
  }
  const info = (what, text) => rows.push(`${what.padEnd(52)} measured ${text}`)
  const startLoad = load()
  const cpu0 = cpu?.()
  const enter = await run(ENTER, [])
  const cpu1 = cpu?.()
  const f = await run(FIGURES, [thumbs])
  const plain = f.plain.median
  console.log(`== grid bench, ${name}: ${f.photos} photos, ${f.visible} visible cards (stacked); ` +
    `load average ${startLoad} at the start, ${load()} at the end on ${cpus().length} cores (figures scale with it)`)
  console.log(`   (the album's answer to the page: ${(docBytes / 1e6).toFixed(1)} MB as a document; ` +
    `scroll: grid ${f.grid.frames} frames over ${f.grid.height} px, plain element ${f.plain.frames} frames; ` +
    `a plain element's median frame here ${plain.toFixed(1)} ms)`)
  line('enter album -> first painted cards', enter, 1500,
    { note: cpu0 != null && cpu1 != null ? `(processor time of the browser's processes and the native side: ${Math.round(cpu1 - cpu0)} ms)` : '' })
  if (window) {
    line('key X/P on the active card -> its tag painted', f.mark, 2 * plain, { note: `(2 plain frames of ${plain.toFixed(1)} ms)` })
    line('one typed search letter -> repaint', f.search, 3 * plain, { note: `(3 plain frames of ${plain.toFixed(1)} ms)` })
  } else {
    line('key X/P on the active card -> its tag painted', f.mark, 33)
    line('one typed search letter -> repaint', f.search, 50)
  }
  line('sort change -> repaint', f.sort, 100)
  line('scroll 3,000 px/s: grid / plain median frame time', f.grid.median / plain, 1.2,
    { unit: 'x', note: `(grid ${f.grid.median.toFixed(1)} ms, plain ${plain.toFixed(1)} ms)` })
  if (window) info('scroll 3,000 px/s: grid frames per second', `${f.grid.fps.toFixed(1).padStart(7)} fps (goal in Chromium only)`)
  else line('scroll 3,000 px/s: grid frames per second', f.grid.fps, 55, { lower: false, unit: 'fps' })
  if (window) info('sidebar after an active-photo change', `${f.sidebar.toFixed(1).padStart(7)} ms  (goal in Chromium only)`)
  else line('sidebar after an active-photo change', f.sidebar, 16)
  line('histogram of a 448x560 thumbnail', f.histogram, 30)
  for (const r of rows) console.log('   ' + r)
  return { enter, ...f }
}
