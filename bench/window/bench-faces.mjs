// Face detection speed in the page, on 24 previews (the face library's six sample photos under four
// names), in the real window (WebKitGTK under Xvfb, through WebKitWebDriver) and in headless Chromium:
// the model load, the first detection (shader warm-up) apart, then per-photo time (median, 90th
// percentile) and photos per second for precise and normal detection, and the share of the page's
// detectFaces spent outside the detector's own call.
//   node bench/window/bench-faces.mjs chromium          (needs ui/dist and /usr/bin/chromium)
//   xvfb-run -a dbus-run-session -- node bench/window/bench-faces.mjs window   (QX_BINARY: the automation build)
// Each photo is one call into the page, timed twice in turn (the page's detectFaces, then the
// detector alone on the same preview drawn beforehand), so a loaded machine slows both alike. A run
// stops taking photos once QX_BENCH_BUDGET seconds (default 900) are spent and reports what it has,
// with the machine's load average.
import { copyFileSync, mkdirSync, mkdtempSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('../../', import.meta.url))
const demo = join(root, 'ui', 'node_modules', '@vladmandic', 'face-api', 'demo')
const engine = process.argv[2] ?? 'chromium'
const PHOTOS = 24
const BUDGET_MS = Number(process.env.QX_BENCH_BUDGET ?? 900) * 1000

// In the page with t = window.__qxTest.
const START = `
  const now = () => performance.now()
  let t0 = now()
  await t.detector()
  const load = now() - t0
  t0 = now()
  await t.detectFaces({ preview: args[0] }, true)
  return { load, first: now() - t0, backend: await t.backend() }`

const ONE = `
  const [path, precise] = args
  const now = () => performance.now()
  let t0 = now()
  await t.detectFaces({ preview: path }, precise)
  const whole = now() - t0
  const faceapi = await t.detector()
  const bmp = await t.loadBitmap(path)
  const c = document.createElement('canvas')
  c.width = bmp.width; c.height = bmp.height
  c.getContext('2d').drawImage(bmp, 0, 0)
  bmp.close()
  const options = new faceapi.TinyFaceDetectorOptions({ inputSize: precise ? 608 : 416, scoreThreshold: 0.45 })
  t0 = now()
  await faceapi.detectAllFaces(c, options).withFaceLandmarks().withFaceDescriptors()
  return { whole, own: now() - t0 }`

function previews(dir) {
  mkdirSync(dir, { recursive: true })
  const paths = []
  for (let c = 0; c < PHOTOS / 6; c++) {
    for (let n = 1; n <= 6; n++) {
      const p = join(dir, `sample${n}-${c}.jpg`)
      copyFileSync(join(demo, `sample${n}.jpg`), p)
      paths.push(p)
    }
  }
  return paths
}

const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))]
const sum = (xs) => xs.reduce((a, b) => a + b, 0)
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ')

/** Runs the start and both modes through `run(body, ...args)`, printing as it goes. */
async function measure(name, run, paths) {
  const began = Date.now()
  console.log(`== ${name}: load average ${load()} at the start`)
  const s = await run(START, paths[0])
  console.log(`   backend ${s.backend}, model load ${s.load.toFixed(0)} ms, first detection ${s.first.toFixed(0)} ms`)
  // Both modes share the budget; each gets its half.
  for (const [i, precise] of [true, false].entries()) {
    const until = began + (BUDGET_MS * (i + 1)) / 2
    const whole = [], own = []
    for (const p of paths) {
      if (Date.now() > until && whole.length >= 6) break
      const r = await run(ONE, p, precise)
      whole.push(r.whole)
      own.push(r.own)
    }
    const outside = (sum(whole) - sum(own)) / sum(whole)
    console.log(`   ${(precise ? 'precise' : 'normal').padEnd(8)} ${whole.length} photos: median ${quantile(whole, 0.5).toFixed(0)} ms  ` +
      `p90 ${quantile(whole, 0.9).toFixed(0)} ms  ${(whole.length / (sum(whole) / 1000)).toFixed(2)} photos/s  ` +
      `detector alone median ${quantile(own, 0.5).toFixed(0)} ms  outside the detector ${(outside * 100).toFixed(1)} % ` +
      `(target 10 %) ${outside <= 0.1 ? 'ok' : 'OVER'}`)
  }
  console.log(`   ${((Date.now() - began) / 1000).toFixed(0)} s, load average ${load()} at the end`)
}

if (engine === 'chromium') {
  const { startServer } = await import('../../ui/tests/page/harness/server.mjs')
  const { createNative } = await import('../../ui/tests/page/harness/native.mjs')
  const { launch, openPage } = await import('../../ui/tests/page/harness/browser.mjs')
  const cache = mkdtempSync(join(tmpdir(), 'qx-bench-faces-'))
  const paths = previews(cache)
  const server = await startServer({ cacheDir: cache })
  const browser = await launch()
  const tab = await openPage(browser, { origin: server.origin, native: createNative({ cacheDir: cache }) })
  await tab.page.waitForFunction(() => window.__qxTest)
  const run = (body, ...args) => tab.page.evaluate(new Function('args', `return (async (t, args) => { ${body} })(window.__qxTest, args)`), args)
  await measure('headless Chromium', run, paths)
  await tab.close()
  await browser.close()
  await server.close()
} else {
  const { inPage, makeHome, startDriver } = await import('../../tests/e2e/lib.mjs')
  const h = makeHome('qx-bench-faces-')
  // The page may read only the program's own cache folder.
  const paths = previews(join(h.cacheDir, 'bench'))
  const driver = await startDriver(h)
  try {
    const d = await driver.session()
    await measure('window (WebKitGTK)', (body, ...args) => inPage(d, body, ...args), paths)
    await d.quit()
  } finally {
    driver.stop()
  }
}
