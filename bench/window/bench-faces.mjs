// The face phase's speed and the page's life while it runs, in the real window (WebKitGTK under
// Xvfb, through WebKitWebDriver) and in headless Chromium, on two sets of 24 photos: the face
// library's six sample photos (1920 px) and 2048-px previews of enlarged copies of them, both as
// our image phase writes them (previews and thumbnails). For the detector's automatic choice
// (WASM in workers where WebGL is a software one, as many as the memory budget holds), for a
// given number of WASM workers, and then for WebGL in the page, each line ends
// `met` or `MISSED`:
//   - the models' load and the first detection after it (target 3 s);
//   - photos per second of the whole face phase at input 608 (target 4);
//   - the worst gap between animation frames during the phase (target 100 ms);
//   - a key X or P on the active card, sent by the driver, to the frame that shows its tag changed
//     (the worst of those sent during the phase; target 150 ms);
//   - the peak memory of the page's process (page and workers) during the phase (target 600 MB).
//   node bench/window/bench-faces.mjs chromium          (needs ui/dist, /usr/bin/chromium, build/tools)
//   xvfb-run -a dbus-run-session -- node bench/window/bench-faces.mjs window   (QX_BINARY: the automation build)
// The Makefile runs it on cores 0-3 (taskset). QX_BENCH_WEBGL_PHOTOS (default 6) photos per set
// are run on WebGL, which takes seconds a photo on software GL; QX_BENCH_SETS=samples|previews runs one set;
// QX_BENCH_CHOICES=auto,wasm1,wasm2,webgl (default auto,wasm3,webgl) names the detectors measured.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, writeFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { loadavg, tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('../../', import.meta.url))
const demo = join(root, 'ui', 'node_modules', '@vladmandic', 'face-api', 'demo')
const imaging = process.env.QX_IMAGING ?? join(root, 'build', 'tools', 'qx-imaging', 'qx-imaging')
const engine = process.argv[2] ?? 'chromium'
const COPIES = 4
const WEBGL_PHOTOS = Number(process.env.QX_BENCH_WEBGL_PHOTOS ?? 6)
const SETS = (process.env.QX_BENCH_SETS ?? 'samples,previews').split(',')
const TARGET = { first: 3000, rate: 4, gap: 100, key: 150, memory: 600 }
// The detectors measured, in order: auto (the automatic choice), wasmN (N WASM workers), webgl (in the page).
const CHOICES = (process.env.QX_BENCH_CHOICES ?? 'auto,wasm3,webgl').split(',').map((c) => {
  if (c === 'auto') return [null, 'automatic choice']
  if (c === 'webgl') return [{ backend: 'webgl', place: 'page' }, 'WebGL in the page']
  const n = /^wasm(\d)$/.exec(c)
  if (n) return [{ backend: 'wasm', place: 'workers', workers: Number(n[1]) }, `${n[1]} WASM worker${n[1] === '1' ? '' : 's'}`]
  throw new Error(`bench-faces: unknown choice ${c} in QX_BENCH_CHOICES`)
})

const load = () => loadavg().map((l) => l.toFixed(1)).join(' ')
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const verdict = (ok) => (ok ? 'met' : 'MISSED')
const line = (text, ok) => console.log(`   ${text} ${verdict(ok)}`)

// ---- in the page, t = window.__qxTest ----

// Enlarged copies of the six samples, 3072 x 2048, as base64 JPEGs (made in Chromium, whose canvas encodes JPEG).
const ENLARGE = `
  const out = []
  for (const path of args[0]) {
    const bmp = await t.loadBitmap(path)
    const c = document.createElement('canvas'); c.width = 3072; c.height = 2048
    c.getContext('2d').drawImage(bmp, 0, 0, c.width, c.height)
    bmp.close()
    const bytes = new Uint8Array(await (await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.92))).arrayBuffer())
    let bin = ''
    for (let j = 0; j < bytes.length; j += 0x8000) bin += String.fromCharCode(...bytes.subarray(j, j + 0x8000))
    out.push(btoa(bin))
  }
  return out`

// The detector on `choice` (null: automatic): the models' load, then one detection.
const FIRST = `
  const [choice, preview] = args
  await t.useDetector(choice)
  let t0 = performance.now()
  await t.loadModels()
  const loaded = performance.now() - t0
  t0 = performance.now()
  await t.detectFaces({ preview }, true)
  return { loaded, first: performance.now() - t0, detector: await t.detector() }`

// Shows `album` in the grid without running its analysis, then starts the face phase with a
// recorder of frame gaps and of the frames where the active card's rejected tag came or went.
const START = `
  const [album] = args
  const s = t.store.state
  for (let i = 0; i < 200 && !s.authReady; i++) await new Promise((r) => setTimeout(r, 50))
  s.session = { provider: 'vorn', profile: { name: 'Bench' } }
  s.faceAnalysis = false
  s.precise = true
  if (album) t.actions.enterAlbum(album)
  s.modal = null
  for (let i = 0; i < 6000 && (s.analysis.running || !document.querySelector('.grid .card')); i++) await new Promise((r) => setTimeout(r, 50))
  for (const p of s.album.photos) t.store.setFaces(p, null)
  s.activeId = s.album.photos[0].id
  s.faceAnalysis = true
  const b = window.__qxBench = { gap: 0, last: null, changes: [], stop: false, photos: s.album.photos.length }
  let tagged = null
  const frame = (ts) => {
    if (b.last != null) b.gap = Math.max(b.gap, ts - b.last)
    b.last = ts
    const has = !!document.querySelector('.card.active .tag.rejected')
    if (tagged != null && has !== tagged) b.changes.push(performance.timeOrigin + performance.now())
    tagged = has
    if (!b.stop) requestAnimationFrame(frame)
  }
  requestAnimationFrame(frame)
  await new Promise((r) => setTimeout(r, 300))
  b.t0 = performance.now()
  b.run = t.actions.runAnalysis(false).then(() => { b.elapsed = performance.now() - b.t0 })
  return b.photos`

const POLL = `return window.__qxBench.elapsed == null`

const END = `
  const b = window.__qxBench
  await b.run
  b.stop = true
  const s = t.store.state
  return { elapsed: b.elapsed, gap: b.gap, changes: b.changes, done: s.analysis.done,
    faces: s.album.photos.reduce((n, p) => n + (p.faces ? p.faces.length : 0), 0) }`

// ---- what the two engines share ----

/** The six samples and four named copies each, in `dir`. */
function sampleCopies(dir, from = (n) => join(demo, `sample${n}.jpg`)) {
  mkdirSync(dir, { recursive: true })
  const paths = []
  for (let c = 0; c < COPIES; c++) {
    for (let n = 1; n <= 6; n++) {
      const p = join(dir, `sample${n}-${c}.jpg`)
      copyFileSync(from(n), p)
      paths.push(p)
    }
  }
  return paths
}

/** Writes the enlarged samples (3072 x 2048) into `dir`, made by the page `run` works in. */
async function enlarged(run, dir, tmp) {
  const originals = sampleCopies(join(tmp, 'originals')).slice(0, 6)
  const jpegs = await run(ENLARGE, originals)
  mkdirSync(join(tmp, 'big'), { recursive: true })
  const big = jpegs.map((b64, i) => {
    const p = join(tmp, 'big', `big${i + 1}.jpg`)
    writeFileSync(p, Buffer.from(b64, 'base64'))
    return p
  })
  return sampleCopies(dir, (n) => big[n - 1])
}

/** Resident memory in MB of the processes `pids()` names, summed. */
function rssMB(pids) {
  let kb = 0
  for (const pid of pids()) {
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0)
    } catch {
      // the process is gone
    }
  }
  return kb / 1024
}

/**
 * One face phase on the album the page shows (or `album`): keys X and P sent by `press` every
 * 600 ms while it runs, memory sampled every 250 ms. Prints its lines.
 */
async function phase(name, run, press, pids, album) {
  const photos = await run(START, album ?? null)
  const sent = []
  let peak = 0
  let next = Date.now() + 600
  while (await run(POLL)) {
    peak = Math.max(peak, rssMB(pids))
    if (Date.now() >= next) {
      const key = sent.length % 2 ? 'p' : 'x'
      sent.push(Date.now())
      await press(key)
      next = Date.now() + 600
    }
    await sleep(250)
  }
  const r = await run(END)
  // each key to the first frame after it that shows the tag changed
  const latencies = sent.map((at) => (r.changes.find((c) => c >= at) ?? Infinity) - at)
  const worstKey = latencies.length ? Math.max(...latencies) : NaN
  const rate = r.done / (r.elapsed / 1000)
  line(`${name}, ${photos} photos (${r.faces} faces): ${rate.toFixed(2)} photos/s (target ${TARGET.rate})`, rate >= TARGET.rate)
  line(`${name}: worst gap between frames ${r.gap.toFixed(0)} ms (target ${TARGET.gap} ms)`, r.gap <= TARGET.gap)
  line(`${name}: key X/P -> painted tag, worst of ${latencies.length}: ${worstKey.toFixed(0)} ms (target ${TARGET.key} ms)`,
    latencies.length > 0 && worstKey <= TARGET.key)
  line(`${name}: page and workers' memory, peak ${peak.toFixed(0)} MB (target ${TARGET.memory} MB)`, peak > 0 && peak <= TARGET.memory)
}

/** Both detector paths on each set: `sets` maps a set's name to { album (Chromium) | folder id (window), first }. */
async function measure(title, run, press, pids, sets) {
  for (const [choice, label] of CHOICES) {
    for (const [setName, set] of Object.entries(sets)) {
      const began = Date.now()
      const f = await run(FIRST, choice, set.first)
      const d = f.detector
      console.log(`== ${title}, ${label}: ${d.backend} in the ${d.place}${d.workers ? ` (${d.workers} workers)` : ''}, ${setName}; ` +
        `load average ${load()}`)
      line(`models' load ${f.loaded.toFixed(0)} ms, then the first detection ${f.first.toFixed(0)} ms (target ${TARGET.first} ms)`,
        f.first <= TARGET.first)
      const album = choice?.backend === 'webgl' ? await set.subset(WEBGL_PHOTOS) : await set.all()
      await phase(setName, run, press, pids, album)
      console.log(`   ${((Date.now() - began) / 1000).toFixed(0)} s, load average ${load()} at the end`)
    }
  }
  await run('await t.useDetector(null); return null')
}

/** Children (and theirs) of `pid`, from /proc. */
function descendants(pid) {
  const kids = new Map()
  for (const p of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const ppid = Number(readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ')[1])
      if (!kids.has(ppid)) kids.set(ppid, [])
      kids.get(ppid).push(Number(p))
    } catch {
      // gone
    }
  }
  const out = []
  const walk = (q) => { for (const k of kids.get(q) ?? []) { out.push(k); walk(k) } }
  walk(pid)
  return out
}
const cmdline = (pid) => { try { return readFileSync(`/proc/${pid}/cmdline`, 'utf8') } catch { return '' } }

if (engine === 'chromium') {
  const { DIST, startServer } = await import('../../ui/tests/page/harness/server.mjs')
  const { createNative } = await import('../../ui/tests/page/harness/native.mjs')
  const { launch, missing, openPage } = await import('../../ui/tests/page/harness/browser.mjs')
  const why = missing(DIST) ?? (existsSync(imaging) ? null : `${imaging} is not built`)
  if (why) { console.log('bench-faces: SKIP (' + why + ')'); process.exit(0) }
  const cache = realpathSync(mkdtempSync(join(tmpdir(), 'qx-bench-faces-')))
  const server = await startServer({ cacheDir: cache })
  const native = createNative({ cacheDir: cache })
  native.handlers.session_load = () => ({ provider: 'vorn', profile: { name: 'Bench' } })
  native.handlers.auth_api = () => ({ status: 500 })
  const browser = await launch()
  const inTab = (tab) => (body, ...args) => tab.page.evaluate(new Function('args', `return (async (t, args) => { ${body} })(window.__qxTest, args)`), args)
  // the enlarged copies are made in a page of their own, whose canvases the measured page never holds
  const maker = await openPage(browser, { origin: server.origin, native })
  await maker.page.waitForFunction(() => window.__qxTest)
  await enlarged(inTab(maker), join(cache, 'previews'), join(cache, 'work'))
  await maker.close()
  const tab = await openPage(browser, { origin: server.origin, native })
  await tab.page.waitForFunction(() => window.__qxTest)
  const run = inTab(tab)
  // our image phase (the same code, headless) writes each set's previews and thumbnails
  const data = join(cache, 'data')
  const imagePhase = (folder) => {
    execFileSync(imaging, ['analyze-album', '--data', data, '--cache', join(cache, 'c'), '--folder', folder], { stdio: 'ignore' })
    const docs = readdirSync(join(data, 'albums')).filter((f) => f.endsWith('.json'))
      .map((f) => JSON.parse(readFileSync(join(data, 'albums', f), 'utf8')))
    const doc = docs.find((d) => d.path === folder)
    doc.cull = { shootType: 'wedding', mode: 'auto' }
    native.albums.set(doc.id, structuredClone(doc))
    return { first: doc.photos[0].preview, all: () => doc, subset: (n) => ({ ...doc, photos: doc.photos.slice(0, n) }) }
  }
  sampleCopies(join(cache, 'samples'))
  const sets = {}
  for (const [name, dir] of [['samples', 'samples'], ['previews 2048 px', 'previews']]) {
    if (SETS.some((s) => name.startsWith(s))) sets[name] = imagePhase(join(cache, dir))
  }
  const renderers = () => descendants(process.pid).filter((p) => cmdline(p).includes('--type=renderer'))
  await measure('headless Chromium', run, (key) => tab.page.keyboard.press(key), renderers, sets)
  await tab.close().catch((e) => console.log('page problems:', String(e).slice(0, 300)))
  await browser.close()
  await server.close()
  rmSync(cache, { recursive: true, force: true })
} else {
  const { inPage, makeHome, startDriver } = await import('../../tests/e2e/lib.mjs')
  const { launch } = await import('../../ui/tests/page/harness/browser.mjs')
  const h = makeHome('qx-bench-faces-')
  // the window's canvas encodes no JPEG for a script: Chromium enlarges the samples
  const browser = await launch()
  const page = await browser.newPage()
  const { startServer } = await import('../../ui/tests/page/harness/server.mjs')
  const { createNative } = await import('../../ui/tests/page/harness/native.mjs')
  const { openPage } = await import('../../ui/tests/page/harness/browser.mjs')
  const server = await startServer({ cacheDir: h.home })
  const tab = await openPage(browser, { origin: server.origin, native: createNative({ cacheDir: h.home }) })
  await tab.page.waitForFunction(() => window.__qxTest)
  await enlarged((body, ...args) => tab.page.evaluate(new Function('args', `return (async (t, args) => { ${body} })(window.__qxTest, args)`), args),
    join(h.home, 'previews'), join(h.home, 'work'))
  await tab.close()
  await page.close()
  await browser.close()
  await server.close()
  sampleCopies(join(h.home, 'samples'))
  const driver = await startDriver(h)
  try {
    const d = await driver.session()
    const run = (body, ...args) => inPage(d, `try { ${body} } catch (e) { throw String(e && e.message || e) + ' ' + (e && e.stack) }`, ...args)
    const webProcess = () => readdirSync('/proc').filter((p) => /^\d+$/.test(p) && cmdline(p).includes('WebKitWebProcess')).filter((p) => {
      try { return readFileSync(`/proc/${p}/environ`, 'utf8').includes(`HOME=${h.home}\0`) } catch { return false }
    })
    // each set opened as a person does, its image phase alone; the face phases run in measure()
    const opened = {}
    for (const [setName, dir] of [['samples', 'samples'], ['previews 2048 px', 'previews']]) {
      if (!SETS.some((s) => setName.startsWith(s))) continue
      const album = await run(`
        t.store.state.faceAnalysis = false
        const a = await t.actions.openFolder(args[0])
        for (let i = 0; i < 12000 && t.store.state.analysis.running; i++) await new Promise((r) => setTimeout(r, 50))
        return t.store.state.album`, join(h.home, dir))
      opened[setName] = album
    }
    const sets = Object.fromEntries(Object.entries(opened).map(([n, a]) => [n, {
      first: a.photos[0].preview,
      all: () => a,
      subset: (k) => ({ ...a, photos: a.photos.slice(0, k) }),
    }]))
    const press = (key) => d.actions().sendKeys(key).perform()
    await measure('window (WebKitGTK)', run, press, webProcess, sets)
    await d.quit()
  } finally {
    driver.stop()
    rmSync(h.home, { recursive: true, force: true })
  }
}
