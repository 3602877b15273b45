// The album screens' speed on the generated 5,000-photo album with cached thumbnails, in headless
// Chromium and in the real window (WebKitGTK under Xvfb, through WebKitWebDriver): entering the
// album to the first painted cards, a mark to its tag, a search letter, a sort change, a scroll
// through the whole grid against a plain element, the sidebar after an active-photo change and the
// histogram of a thumbnail. The figures are the ones of ui/bench/grid-steps.mjs, each printed
// against its goal with `met` or `MISSED`, and the load average beside them. Asserts nothing.
//   node bench/window/bench-grid.mjs chromium          (needs ui/dist and /usr/bin/chromium)
//   xvfb-run -a dbus-run-session -- node bench/window/bench-grid.mjs window [renderers]
// The window runs once per renderer named (comma-separated; default "chosen"):
//   chosen     the program's own choice at start-up (what a user gets)
//   dmabuf     WebKit's default DMA-BUF renderer (WEBKIT_DISABLE_DMABUF_RENDERER=0)
//   no-dmabuf  WEBKIT_DISABLE_DMABUF_RENDERER=1
//   shm        WEBKIT_DMABUF_RENDERER_FORCE_SHM=1
//   never      WebKit's default renderer with the view's hardware acceleration policy "never"
// QX_BINARY names the automation build; QX_DIST another page build for the Chromium run.
// `make bench-grid` runs both, pinned to cores 0-3.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const engine = process.argv[2] ?? 'chromium'
const { DRAW_THUMBS, THUMBS, benchAlbum, measureGrid } = await import('../../ui/bench/grid-steps.mjs')
const { launch, missing, openPage } = await import('../../ui/tests/page/harness/browser.mjs')
const { DIST } = await import('../../ui/tests/page/harness/server.mjs')
const dist = process.env.QX_DIST ?? DIST

const inTab = (page) => (body, args) =>
  page.evaluate(new Function('args', `return (async (t, args) => { ${body} })(window.__qxTest, args)`), args)

/** The thumbnails drawn in headless Chromium (the window's canvas encodes no JPEG for a script), written to `dir`. */
async function writeThumbs(browser, dir) {
  mkdirSync(dir, { recursive: true })
  const page = await browser.newPage()
  const jpegs = await inTab(page)(DRAW_THUMBS, [THUMBS])
  await page.close()
  return jpegs.map((b64, i) => {
    const path = join(dir, `t${i}.jpg`)
    writeFileSync(path, Buffer.from(b64, 'base64'))
    return path
  })
}

/** Processor time (ms) of the processes whose environment holds HOME=home and whose name starts with one of `names`. */
function cpuOf(home, names) {
  let ticks = 0
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      if (!names.some((n) => comm.startsWith(n))) continue
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      ticks += Number(f[11]) + Number(f[12])
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return (ticks / 100) * 1000
}

/** Processor time (ms) of process `root` and all its descendants. */
function treeCpu(root) {
  const stats = new Map()
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      stats.set(Number(pid), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) })
    } catch {
      // gone meanwhile
    }
  }
  const inTree = (pid) => { for (let p = pid, n = 0; p > 1 && n < 64; p = stats.get(p)?.ppid ?? 0, n++) if (p === root) return true; return false }
  let ticks = 0
  for (const [pid, s] of stats) if (inTree(pid)) ticks += s.ticks
  return (ticks / 100) * 1000
}

const RENDERERS = {
  chosen: {},
  dmabuf: { WEBKIT_DISABLE_DMABUF_RENDERER: '0' },
  'no-dmabuf': { WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
  shm: { WEBKIT_DMABUF_RENDERER_FORCE_SHM: '1' },
  never: { WEBKIT_DISABLE_DMABUF_RENDERER: '0', QX_BENCH_ACCELERATION: 'never' },
}

if (engine === 'chromium') {
  const why = missing(dist)
  if (why) { console.log('bench-grid: SKIP (' + why + ')'); process.exit(0) }
  const { startServer } = await import('../../ui/tests/page/harness/server.mjs')
  const { JsonText, createNative } = await import('../../ui/tests/page/harness/native.mjs')
  const cache = mkdtempSync(join(tmpdir(), 'qx-bench-grid-'))
  const browser = await launch()
  const thumbs = await writeThumbs(browser, join(cache, 'thumbs'))
  const album = await benchAlbum('bench', (i) => thumbs[i % THUMBS])
  const server = await startServer({ cacheDir: cache, dist })
  const native = createNative({ albums: [album], cacheDir: cache })
  native.handlers.session_load = () => ({ provider: 'vorn', profile: { name: 'Bench' } })
  native.handlers.auth_api = () => ({ status: 500 })
  // The folder is gone: the page reads the stored album instead, as in the window. The answer is
  // made before the clock starts, so that the figure is the page's: the window's includes the
  // native side's reading and writing of it.
  native.handlers.open_folder = () => { throw new Error('pasta inválida') }
  const { PACKED_ALBUM_TYPE, packAlbum } = await import('../../ui/tests/page/harness/album-form.mjs')
  const packed = new Uint8Array(packAlbum(album))
  const text = JSON.stringify(album)
  native.handlers.get_album = (_args, _native, accept) => (accept?.includes(PACKED_ALBUM_TYPE) ? packed : new JsonText(text))
  const tab = await openPage(browser, { origin: server.origin, native })
  await tab.page.waitForFunction(() => window.__qxTest?.store.state.authReady)
  await tab.page.waitForSelector('.album-card')
  // The face models load 800 ms after start-up; a person opens an album later than that.
  await tab.page.evaluate(() => window.__qxTest.loadModels().catch(() => null))
  await measureGrid('headless Chromium', inTab(tab.page), {
    engine, thumbs, docBytes: JSON.stringify(album).length, cpu: () => treeCpu(process.pid),
  })
  await tab.close().catch((e) => console.log('page problems:', String(e).slice(0, 300)))
  await browser.close()
  await server.close()
  rmSync(cache, { recursive: true, force: true })
} else {
  const { inPage, makeHome, startDriver } = await import('../../tests/e2e/lib.mjs')
  const names = (process.argv[3] ?? 'chosen').split(',')
  // One album for every renderer (the generator is seeded once per process): its thumbnails are
  // named per run below.
  const template = await benchAlbum('00000000000be5c0', (i) => `@THUMB${i % THUMBS}@`)
  for (const renderer of names) {
    if (!RENDERERS[renderer]) throw new Error(`unknown renderer ${renderer}; one of ${Object.keys(RENDERERS).join(', ')}`)
    const h = makeHome('qx-bench-grid-')
    Object.assign(h.env, RENDERERS[renderer])
    // The page may read only the program's own cache folder.
    const browser = await launch()
    const thumbs = await writeThumbs(browser, join(h.cacheDir, 'bench'))
    await browser.close()
    // The stored document, listed on the home screen; its folder is gone, so opening it reads the document.
    const album = { ...template, path: join(h.home, 'gone') }
    const text = JSON.stringify(album).replace(/@THUMB(\d+)@/g, (_m, n) => thumbs[Number(n)])
    mkdirSync(join(h.dataDir, 'albums'), { recursive: true, mode: 0o700 })
    writeFileSync(join(h.dataDir, 'albums', `${album.id}.json`), text)
    const driver = await startDriver(h)
    try {
      const d = await driver.session()
      await d.manage().setTimeouts({ script: 900_000 })
      // WebKit's stacks carry no message: the failure goes out as its text.
      const run = (body, args) => inPage(d, `try { ${body} } catch (e) { throw String(e && e.message || e) + ' ' + (e && e.stack) }`, ...args)
      await run(`
        const s = t.store.state
        for (let i = 0; i < 200 && !s.authReady; i++) await new Promise((r) => setTimeout(r, 50))
        s.session = { provider: 'vorn', profile: { name: 'Bench' } }
        await t.session.refreshAlbums(t.store)
        for (let i = 0; i < 400 && !document.querySelector('.album-card'); i++) await new Promise((r) => setTimeout(r, 50))
        if (!document.querySelector('.album-card')) throw new Error('no album card: ' + JSON.stringify(s.toasts))`, [])
      const env = Object.entries(RENDERERS[renderer]).map(([k, v]) => `${k}=${v}`).join(' ') || 'no renderer variable'
      await measureGrid(`window (WebKitGTK), renderer ${renderer} (${env})`, run, {
        engine, thumbs, docBytes: text.length, cpu: () => cpuOf(h.home, ['WebKitWebProces', 'quillarix', 'WebKitNetworkPr']),
      })
      await d.quit()
    } finally {
      driver.stop()
      // The web process may still be writing its caches as it goes.
      rmSync(h.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 })
    }
  }
}
