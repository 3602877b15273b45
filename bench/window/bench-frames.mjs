// The window's smoothness while the native side serves the largest store answers: the worst gap
// between the page's animation frames in the real window (WebKitGTK under Xvfb, through
// WebKitWebDriver) while a 50,000-photo album is loaded (get_album, in the page's packed form),
// 50 albums of 32 MB are listed (list_albums), the presets are read (list_presets) and a 512 MB
// cached file is read through the file route, all at once and three rounds in a row, with the
// album list on screen, where the page asks for these. The figure is printed against its goal with
// `met` or `MISSED`, beside the same gap with nothing served, the gap while each of the four is
// served alone, each answer's rate, and the load average. Asserts nothing.
//   QX_BINARY=build/e2e/quillarix-e2e xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- node bench/window/bench-frames.mjs
// The window runs with WEBKIT_DISABLE_DMABUF_RENDERER=1: under Xvfb WebKit's default renderer
// produces a frame only every few seconds, which would hide every other gap.
import { execSync } from 'node:child_process'
import { closeSync, mkdirSync, openSync, rmSync, writeFileSync, writeSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('../../', import.meta.url))
const { inPage, inWindow, makeHome } = await import(join(root, 'tests', 'e2e', 'lib.mjs'))
const { benchAlbum } = await import(join(root, 'ui', 'bench', 'grid-steps.mjs'))

const GOAL_MS = 100
const PHOTOS = 50_000
const ALBUMS = 50
const ALBUM_BYTES = 32 << 20
const FILE_BYTES = 512 << 20
const ROUNDS = 3
const hexId = (n) => n.toString(16).padStart(16, '0')

/** The stored documents: the large album, the 50 listed ones, the presets; the cached file. */
async function seed(h) {
  const template = await benchAlbum('0', () => null)
  const albums = join(h.dataDir, 'albums')
  mkdirSync(albums, { recursive: true, mode: 0o700 })
  // 50,000 photos, one in ten with its faces, as an analysed shoot has them.
  const photos = Array.from({ length: PHOTOS }, (_, i) => {
    const p = template.photos[i % template.photos.length]
    const id = hexId(0x1000000 + i)
    const photo = { ...p, id, name: `F${i}.jpg`, relPath: `F${i}.jpg`, path: join(h.home, 'gone', `F${i}.jpg`) }
    if (i % 10) delete photo.faces
    return photo
  })
  const big = { ...template, id: hexId(0xb16), name: 'Grande', path: join(h.home, 'gone'), photos, photoCount: PHOTOS }
  const bigText = JSON.stringify(big)
  writeFileSync(join(albums, `${big.id}.json`), bigText)
  // A document of 32 MB: the template's photos with their faces, repeated under ids of their own.
  const one = template.photos.map((p) => JSON.stringify(p)).join(',')
  const perCopy = one.length + 1
  const copies = Math.ceil(ALBUM_BYTES / perCopy)
  for (let a = 0; a < ALBUMS; a++) {
    const id = hexId(0xa000 + a)
    const head = JSON.stringify({ ...template, id, name: `Álbum ${a}`, path: join(h.home, `gone${a}`), updatedAt: 1_700_000_000_000 + a, photos: [] })
    const at = head.indexOf('"photos":[]') + '"photos":['.length
    const fd = openSync(join(albums, `${id}.json`), 'w')
    writeSync(fd, head.slice(0, at))
    for (let c = 0; c < copies; c++) writeSync(fd, (c ? ',' : '') + one)
    writeSync(fd, head.slice(at))
    closeSync(fd)
  }
  const edit = template.photos.find((p) => p.edit)?.edit ?? {}
  writeFileSync(join(h.dataDir, 'presets.json'),
    JSON.stringify(Array.from({ length: 20 }, (_, i) => ({ id: `p${i}`, name: `Preset ${i}`, edit })), null, 2))
  // The cached file, written out (not sparse), in the album cache folder's place.
  const file = join(h.cacheDir, hexId(0xb16), 'big.bin')
  mkdirSync(join(h.cacheDir, hexId(0xb16)), { recursive: true })
  const chunk = Buffer.alloc(1 << 20)
  for (let i = 0; i < chunk.length; i++) chunk[i] = (i * 2654435761) >>> 24
  const fd = openSync(file, 'w')
  for (let i = 0; i < FILE_BYTES / chunk.length; i++) writeSync(fd, chunk)
  closeSync(fd)
  return { id: big.id, bigBytes: bigText.length, file, albumBytes: copies * perCopy }
}

// In the page: animation frames counted while the four are served, and each answer's time.
const MEASURE = `
  const [id, file, rounds] = args
  const gaps = [], ends = []
  let last = performance.now(), stop = false
  const tick = (now) => { gaps.push(now - last); ends.push(now); last = now; if (!stop) requestAnimationFrame(tick) }
  requestAnimationFrame((now) => { last = now; requestAnimationFrame(tick) })
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
  await sleep(2000)
  const idle = Math.max(...gaps.splice(0))
  const post = (cmd, body, accept) => fetch('/__ipc/' + cmd, { method: 'POST', body: new TextEncoder().encode(JSON.stringify(body)),
    headers: Object.assign({ 'Content-Type': 'application/json' }, accept ? { Accept: accept } : {}) })
  // A command's answer is read whole, as the page's client reads it (bytes or text), and dropped:
  // the figure is the native side's and WebKit's, not the page's parse. The page shows a file
  // only through an image, never reads one whole: the file route is read as it comes.
  const whole = async (r) => r.headers.get('X-QX-Reply') === 'bytes' ? (await r.arrayBuffer()).byteLength
    : new TextEncoder().encode(await r.text()).length
  const streamed = async (r) => { const reader = r.body.getReader(); let n = 0
    for (;;) { const { done, value } = await reader.read(); if (done) break; n += value.length } return n }
  const timed = async (name, p) => { const t0 = performance.now(); const r = await p; const head = performance.now() - t0
    const bytes = await (name === 'file route' ? streamed : whole)(r)
    return { name, status: r.status, bytes, head, ms: performance.now() - t0, at: t0 } }
  const calls = {
    get_album: () => post('get_album', { id }, 'application/x-quillarix-album, application/json'),
    list_albums: () => post('list_albums', {}),
    list_presets: () => post('list_presets', {}),
    'file route': () => fetch('/__file/' + encodeURIComponent(file)),
  }
  // Each one alone first, so that a stall is laid at the door of the request that causes it.
  const alone = []
  for (const [name, call] of Object.entries(calls)) {
    await sleep(300)
    gaps.splice(0)
    ends.splice(0)
    const from = Date.now(), start = performance.now()
    const answer = await timed(name, call())
    await sleep(300)
    // When the worst gap ended, against the answer's head: before it, the native side was
    // still working; after it, the bytes were on their way.
    const worst = Math.max(...gaps)
    alone.push({ ...answer, worst, worstEnd: ends[gaps.indexOf(worst)] - start, from, to: Date.now() })
  }
  await sleep(300)
  gaps.splice(0)
  ends.splice(0)
  const answers = []
  const t0 = performance.now()
  for (let r = 0; r < rounds; r++) {
    answers.push(...await Promise.all(Object.entries(calls).map(([name, call]) => timed(name, call()))))
  }
  const served = performance.now() - t0
  await sleep(300)
  stop = true
  // Which answers were on their way when the worst gap began, and where each one stood.
  const worst = Math.max(...gaps), end = ends[gaps.indexOf(worst)], begin = end - worst
  const during = answers.filter((a) => a.at < end && a.at + a.ms > begin)
    .map((a) => a.name + (begin < a.at + a.head ? ' (before its head)' : ''))
  return { idle, worst, worstEnd: end - t0, during, frames: gaps.length, served, answers, alone }`

const h = makeHome('qx-bench-frames-')
h.env.WEBKIT_DISABLE_DMABUF_RENDERER = '1'
try {
  const s = await seed(h)
  // The 2 GB just written go to disk first: their writeback, which holds up any writer of the
  // machine (the page's process among them), is no part of serving them.
  execSync('sync')
  console.log(`store: album of ${PHOTOS} photos (${(s.bigBytes / 1e6).toFixed(1)} MB), ${ALBUMS} albums of ` +
    `${(s.albumBytes / 1e6).toFixed(1)} MB, presets, a cached file of ${FILE_BYTES >> 20} MB`)
  await inWindow(h, async (d) => {
    await d.manage().setTimeouts({ script: 900_000 })
    // Past the login, on the album list: the login screen's moving background alone draws a frame
    // only every 110-140 ms in software.
    await inPage(d, `
      const s = t.store.state
      for (let i = 0; i < 200 && !s.authReady; i++) await new Promise((r) => setTimeout(r, 50))
      s.session = { provider: 'vorn', profile: { name: 'Bench' } }
      await t.session.refreshAlbums(t.store)
      for (let i = 0; i < 400 && !document.querySelector('.album-card'); i++) await new Promise((r) => setTimeout(r, 50))
      if (!document.querySelector('.album-card')) throw new Error('no album card: ' + JSON.stringify(s.toasts))`)
    // The measurement runs in the page on its own; meanwhile WebDriver's round trips, which pass
    // through the main threads of both the window and its page's process, are timed as well.
    await inPage(d, `window.__qxBench = null
      ;(async () => { ${MEASURE} })().then((v) => { window.__qxBench = v }, (e) => { window.__qxBench = { error: String(e) } })
      return null`, s.id, s.file, ROUNDS)
    const trips = []
    let r = null
    while (!r) {
      const t0 = Date.now()
      r = await d.executeScript('return window.__qxBench')
      trips.push({ at: t0, ms: Date.now() - t0 })
      await new Promise((done) => setTimeout(done, 100))
    }
    if (r.error) throw new Error(r.error)
    // No frame at all in a span comes back as null (JSON has no -Infinity).
    const ms0 = (v) => (v == null ? 'no frame' : v.toFixed(0))
    const by = (name) => r.answers.filter((a) => a.name === name)
    for (const name of ['get_album', 'list_albums', 'list_presets', 'file route']) {
      const xs = by(name)
      console.log(`  ${name.padEnd(12)} status ${[...new Set(xs.map((a) => a.status))].join(',')}, ` +
        `${(xs[0].bytes / 1e6).toFixed(1)} MB, answered in ${xs.map((a) => a.ms.toFixed(0)).join(' / ')} ms`)
    }
    for (const a of r.alone) {
      if (a.bytes > 1e6) console.log(`  ${a.name.padEnd(12)} alone: ${(a.bytes / 1e6 / ((a.ms - a.head) / 1000)).toFixed(0)} MB/s from its head on`)
    }
    console.log(`  frames with nothing served: worst gap ${ms0(r.idle)} ms`)
    for (const a of r.alone) {
      const during = trips.filter((t) => t.at < a.to && t.at + t.ms > a.from).map((t) => t.ms)
      console.log(`  ${a.name.padEnd(12)} alone: head after ${a.head.toFixed(0)} ms, all after ${a.ms.toFixed(0)} ms; ` +
        `worst frame gap ${ms0(a.worst)} ms, ending at ${ms0(a.worstEnd)} ms; ` +
        `worst WebDriver round trip ${during.length ? Math.max(...during) : '-'} ms`)
    }
    const ms = trips.map((t) => t.ms)
    console.log(`  WebDriver round trips meanwhile (through both processes' main threads): worst ${Math.max(...ms)} ms, ` +
      `median ${[...ms].sort((a, b) => a - b)[ms.length >> 1]} ms, n ${ms.length}`)
    console.log(`  worst frame gap while the four are served (${ROUNDS} rounds, ${(r.served / 1000).toFixed(1)} s, ` +
      `${r.frames} frames): ${ms0(r.worst)} ms (goal < ${GOAL_MS} ms) ${r.worst < GOAL_MS ? 'met' : 'MISSED'}; ` +
      `it ended at ${ms0(r.worstEnd)} ms, while ${r.during.join(', ') || 'nothing'} was served`)
  })
} finally {
  console.log(`  load: ${execSync('uptime').toString().trim()}`)
  rmSync(h.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 })
}
