// The album screens' speed on the generated 5,000-photo album with cached thumbnails, in headless
// Chromium and in the real window (WebKitGTK under Xvfb, through WebKitWebDriver): entering the
// album to the first painted cards, a mark to its tag, a search letter, a sort change, a scroll
// through the whole grid against a plain element, the sidebar after an active-photo change and the
// histogram of a thumbnail. The figures are the ones of ui/bench/grid-steps.mjs. Prints figures,
// asserts nothing.
//   node bench/window/bench-grid.mjs chromium          (needs ui/dist and /usr/bin/chromium)
//   xvfb-run -a dbus-run-session -- node bench/window/bench-grid.mjs window   (QX_BINARY: the automation build)
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const engine = process.argv[2] ?? 'chromium'
const { DRAW_THUMBS, THUMBS, benchAlbum, measureGrid } = await import('../../ui/bench/grid-steps.mjs')
const { launch, missing, openPage } = await import('../../ui/tests/page/harness/browser.mjs')
const { DIST } = await import('../../ui/tests/page/harness/server.mjs')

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

if (engine === 'chromium') {
  const why = missing(DIST)
  if (why) { console.log('bench-grid: SKIP (' + why + ')'); process.exit(0) }
  const { startServer } = await import('../../ui/tests/page/harness/server.mjs')
  const { createNative } = await import('../../ui/tests/page/harness/native.mjs')
  const cache = mkdtempSync(join(tmpdir(), 'qx-bench-grid-'))
  const browser = await launch()
  const thumbs = await writeThumbs(browser, join(cache, 'thumbs'))
  const album = await benchAlbum('bench', (i) => thumbs[i % THUMBS])
  const server = await startServer({ cacheDir: cache })
  const native = createNative({ albums: [album], cacheDir: cache })
  native.handlers.session_load = () => ({ provider: 'vorn', profile: { name: 'Bench' } })
  native.handlers.auth_api = () => ({ status: 500 })
  native.handlers.open_folder = () => native.albums.get(album.id)
  const tab = await openPage(browser, { origin: server.origin, native })
  await tab.page.waitForFunction(() => window.__qxTest?.store.state.authReady)
  await tab.page.waitForSelector('.album-card')
  await measureGrid('headless Chromium', inTab(tab.page), { thumbs, docBytes: JSON.stringify(album).length })
  await tab.close().catch((e) => console.log('page problems:', String(e).slice(0, 300)))
  await browser.close()
  await server.close()
  rmSync(cache, { recursive: true, force: true })
} else {
  const { inPage, makeHome, startDriver } = await import('../../tests/e2e/lib.mjs')
  const h = makeHome('qx-bench-grid-')
  // The page may read only the program's own cache folder.
  const browser = await launch()
  const thumbs = await writeThumbs(browser, join(h.cacheDir, 'bench'))
  await browser.close()
  // The stored document, listed on the home screen; its folder is gone, so opening it reads the document.
  const album = await benchAlbum('00000000000be5c0', (i) => thumbs[i % THUMBS])
  album.path = join(h.home, 'gone')
  const text = JSON.stringify(album)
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
    await measureGrid('window (WebKitGTK)', run, { thumbs, docBytes: text.length, fpsTarget: false })
    await d.quit()
  } finally {
    driver.stop()
    rmSync(h.home, { recursive: true, force: true })
  }
}
