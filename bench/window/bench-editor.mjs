// The editor's speed in the page, in headless Chromium and in the real window (WebKitGTK under
// Xvfb, through WebKitWebDriver):
// - changing the active photo in the editor until the new photo's first draw, against a bare decode
//   of the same preview (read through the bridge and decoded to a bitmap); target ratio 2.5;
// - the "Exposição" slider moved on every animation frame for 3 s: draws per changed frame, and
//   frames whose gap shows more than 16 ms of script.
// Prints figures, asserts nothing.
//   node bench/window/bench-editor.mjs chromium          (needs ui/dist and /usr/bin/chromium)
//   xvfb-run -a dbus-run-session -- node bench/window/bench-editor.mjs window   (QX_BINARY: the automation build)
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const engine = process.argv[2] ?? 'chromium'
const PHOTOS = 12
const [W, H] = [3000, 2000]

// In the page: `n` camera-sized JPEGs drawn on a canvas (gradients, blobs, fine noise), as base64.
const DRAW = `
  const [n, w, h] = args
  const out = []
  for (let k = 0; k < n; k++) {
    const c = document.createElement('canvas')
    c.width = w; c.height = h
    const g = c.getContext('2d')
    const grad = g.createLinearGradient(0, 0, w, h)
    grad.addColorStop(0, 'hsl(' + (k * 37) % 360 + ',50%,60%)')
    grad.addColorStop(1, 'hsl(' + (k * 37 + 80) % 360 + ',40%,25%)')
    g.fillStyle = grad
    g.fillRect(0, 0, w, h)
    for (let i = 0; i < 40; i++) {
      g.fillStyle = 'hsla(' + (i * 29 + k * 11) % 360 + ',55%,' + (30 + (i * 7) % 40) + '%,.5)'
      g.beginPath(); g.arc((i * 397) % w, (i * 211) % h, 60 + (i * 13) % 240, 0, 7); g.fill()
    }
    const noise = g.getImageData(0, 0, w, h)
    let s = 12345 + k
    for (let i = 0; i < noise.data.length; i += 4) {
      s = (s * 1103515245 + 12345) >>> 0
      const d = (s >>> 24) % 17 - 8
      noise.data[i] += d; noise.data[i + 1] += d; noise.data[i + 2] += d
    }
    g.putImageData(noise, 0, 0)
    const blob = await new Promise((done) => c.toBlob(done, 'image/jpeg', 0.9))
    const bytes = new Uint8Array(await blob.arrayBuffer())
    let bin = ''
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
    out.push(btoa(bin))
  }
  return out`

// In the page with t = window.__qxTest: open the folder, the editor, then time both figures.
const BODY = `
  const [folder] = args
  const now = () => performance.now()
  const frame = () => new Promise((r) => requestAnimationFrame(r))
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
  const s = t.store.state
  s.session = { provider: 'vorn', profile: { name: 'Bench' } }
  s.faceAnalysis = false
  const album = await t.session.openFolder(t.store, folder)
  if (!album) throw new Error('open failed: ' + JSON.stringify(s.toasts))
  while (s.analysis.running) await sleep(20)
  // Drawn photos alike enough to stack: every one shown.
  s.stack = false
  const photos = t.store.photos.value.filter((p) => p.preview)
  if (photos.length < 4) throw new Error('too few previews: ' + photos.length)
  s.activeId = photos[0].id
  s.view = 'edit'
  const seen = new WeakSet()
  // The next develop canvas not seen before whose frame is ready, then the frame of its first draw.
  const nextDraw = () => new Promise((resolve, reject) => {
    const look = () => {
      const f = document.querySelector('.editor .develop .frame.ready')
      const dev = f && f.parentElement
      if (dev && !seen.has(dev)) { seen.add(dev); obs.disconnect(); clearTimeout(late); requestAnimationFrame(() => resolve(now())) }
    }
    const obs = new MutationObserver(look)
    obs.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] })
    const late = setTimeout(() => { obs.disconnect(); reject(new Error('no draw: ' + JSON.stringify(s.toasts))) }, 30000)
    look()
  })
  await nextDraw()
  const webgl2 = !!document.querySelector('.editor .develop canvas')
  const switches = [], decodes = []
  for (let i = 1; i < photos.length; i++) {
    const p = photos[i]
    const decode = async () => { const t0 = now(); const b = await t.loadBitmap(p.preview); b.close(); decodes.push(now() - t0) }
    const change = async () => { await sleep(150); const t0 = now(); const drawn = nextDraw(); s.activeId = p.id; switches.push((await drawn) - t0) }
    // half the photos decoded first, half shown first, so neither side gets the warm file every time
    if (i % 2) { await decode(); await change() } else { await change(); await decode() }
    await sleep(100)
  }

  // The slider: one new value each animation frame for 3 s, as a drag gives.
  const label = [...document.querySelectorAll('*')].find((e) => e.children.length === 0 && e.textContent.trim() === 'Exposição')
  let input = null
  for (let e = label; e && !input; e = e.parentElement) input = e.querySelector('input[type="range"]')
  let slider = null
  if (input) {
    const proto = WebGL2RenderingContext.prototype
    const draw = proto.drawArrays
    let draws = 0
    proto.drawArrays = function (...a) { draws++; return draw.apply(this, a) }
    const min = Number(input.min), max = Number(input.max)
    const gaps = [], perFrame = [], script = []
    let changed = 0, last = now(), v = 0
    const end = last + 3000
    while (now() < end) {
      const ts = await frame()
      gaps.push(ts - last)
      last = ts
      perFrame.push(draws)
      draws = 0
      // The new value comes as a task after the frame, as a pointer move does; set from inside the
      // frame callback it would push the pending draw to the next frame every time.
      await new Promise((r) => setTimeout(r, 0))
      v = (v + 1) % 40
      input.value = String(min + (max - min) * (0.3 + v / 100))
      const t0 = now()
      input.dispatchEvent(new Event('input', { bubbles: true }))
      await Promise.resolve()
      script.push(now() - t0)
      changed++
    }
    await frame()
    perFrame.push(draws)
    proto.drawArrays = draw
    // a frame's draws show at the next frame's start; the first entry precedes any change
    const counted = perFrame.slice(1)
    slider = { frames: changed, draws: counted.reduce((a, b) => a + b, 0), framesWithoutDraw: counted.filter((d) => d === 0).length,
      overOne: counted.filter((d) => d > 1).length, gaps, script }
  }
  return { webgl2, switches, decodes, slider, photos: photos.length, size: [photos[0].width, photos[0].height] }`

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

function report(name, r) {
  console.log(`== ${name}: ${r.photos} photos ${r.size.join(' x ')}, ${r.webgl2 ? 'live preview' : 'no WebGL2: plain preview'}`)
  if (r.webgl2) {
    const sw = median(r.switches), dec = median(r.decodes)
    const ratio = sw / dec
    console.log(`   photo change to first draw: median ${sw.toFixed(0)} ms (max ${Math.max(...r.switches).toFixed(0)}), ` +
      `bare decode median ${dec.toFixed(0)} ms, ratio ${ratio.toFixed(2)} (target 2.5) ${ratio <= 2.5 ? 'ok' : 'OVER'}`)
  }
  if (r.slider) {
    const { frames, draws, framesWithoutDraw, overOne, gaps, script } = r.slider
    const slow = gaps.filter((g) => g > 16.7 * 1.5).length
    console.log(`   slider 3 s: ${frames} changed frames, ${draws} draws (${framesWithoutDraw} frames without, ${overOne} with more than one), ` +
      `frame gap median ${median(gaps).toFixed(1)} ms, max ${Math.max(...gaps).toFixed(1)} ms, ${slow} frames late; ` +
      `script per change median ${median(script).toFixed(2)} ms, max ${Math.max(...script).toFixed(2)} ms, ${script.filter((x) => x > 16).length} over 16 ms`)
  } else console.log('   slider: no "Exposição" slider on the page')
}

if (engine === 'chromium') {
  const { startServer } = await import('../../ui/tests/page/harness/server.mjs')
  const { createNative } = await import('../../ui/tests/page/harness/native.mjs')
  const { launch, openPage } = await import('../../ui/tests/page/harness/browser.mjs')
  const cache = mkdtempSync(join(tmpdir(), 'qx-bench-editor-'))
  const server = await startServer({ cacheDir: cache })
  const browser = await launch()
  const native = createNative({ cacheDir: cache })
  const tab = await openPage(browser, { origin: server.origin, native })
  await tab.page.waitForFunction(() => window.__qxTest)
  const run = (body, args) => tab.page.evaluate(new Function('args', `return (async (t, args) => { ${body} })(window.__qxTest, args)`), args)
  // The stand-in's album: the drawn JPEGs serve as thumbnails and previews.
  const jpegs = await run(DRAW, [PHOTOS, 2048, 1365])
  const photos = jpegs.map((b64, i) => {
    const path = join(cache, `IMG_${i}.jpg`)
    writeFileSync(path, Buffer.from(b64, 'base64'))
    return { id: `p${i}`, name: `IMG_${i}.jpg`, relPath: `IMG_${i}.jpg`, path, thumb: path, preview: path, width: 2048, height: 1365,
      capturedAt: 1_700_000_000_000 + i * 1000 }
  })
  const doc = { id: 'bench', name: 'Bench', path: '/bench', photoCount: photos.length, createdAt: 1, updatedAt: 1, analyzedAt: 1, photos }
  native.albums.set(doc.id, doc)
  native.handlers.open_folder = () => doc
  native.handlers.analyze_album = () => doc
  report('headless Chromium', await run(BODY, ['/bench']))
  await tab.close()
  await browser.close()
  await server.close()
} else {
  const { inPage, makeHome, startDriver } = await import('../../tests/e2e/lib.mjs')
  const h = makeHome('qx-bench-editor-')
  const driver = await startDriver(h)
  try {
    const d = await driver.session()
    await d.manage().setTimeouts({ script: 1_800_000 })
    const folder = join(h.home, 'ensaio')
    mkdirSync(folder)
    // The photos are drawn in headless Chromium: the window's canvas encodes no JPEG for a script.
    const { launch } = await import('../../ui/tests/page/harness/browser.mjs')
    const browser = await launch()
    const page = await browser.newPage()
    const jpegs = await page.evaluate(new Function('args', `return (async (args) => { ${DRAW} })(args)`), [PHOTOS, W, H])
    await browser.close()
    jpegs.forEach((b64, i) => writeFileSync(join(folder, `IMG_${String(i).padStart(4, '0')}.jpg`), Buffer.from(b64, 'base64')))
    // WebKit's stacks carry no message: the failure goes out as its text.
    report('window (WebKitGTK)', await inPage(d, `try { ${BODY} } catch (e) { throw String(e && e.message || e) + ' ' + (e && e.stack) }`, folder))
    await d.quit()
  } finally {
    driver.stop()
  }
}
