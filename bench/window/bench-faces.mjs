// Face detection speed in the page, on 24 previews (the face library's six sample photos under four
// names), in the real window (WebKitGTK under Xvfb, through WebKitWebDriver) and in headless Chromium:
// the model load, the first detection (shader warm-up) apart, then per-photo time (median, 90th
// percentile) and photos per second for precise and normal detection, and the share of the page's
// detectFaces spent outside the detector's own call.
//   node bench/window/bench-faces.mjs chromium          (needs ui/dist and /usr/bin/chromium)
//   xvfb-run -a dbus-run-session -- node bench/window/bench-faces.mjs window   (QX_BINARY: the automation build)
import { copyFileSync, mkdirSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('../../', import.meta.url))
const demo = join(root, 'ui', 'node_modules', '@vladmandic', 'face-api', 'demo')
const engine = process.argv[2] ?? 'chromium'
const PHOTOS = 24

// Runs in the page with t = window.__qxTest: times every step on the same previews.
const BODY = `
  const [paths] = args
  const now = () => performance.now()
  let t0 = now()
  const faceapi = await t.detector()
  const load = now() - t0
  t0 = now()
  await t.detectFaces({ preview: paths[0] }, true)
  const first = now() - t0
  const out = { load, first, backend: await t.backend() }
  for (const precise of [true, false]) {
    const whole = []
    for (const p of paths) { t0 = now(); await t.detectFaces({ preview: p }, precise); whole.push(now() - t0) }
    // the detector's own call on the same previews, drawn beforehand
    const own = []
    for (const p of paths) {
      const bmp = await t.loadBitmap(p)
      const c = document.createElement('canvas')
      c.width = bmp.width; c.height = bmp.height
      c.getContext('2d').drawImage(bmp, 0, 0)
      bmp.close()
      const options = new faceapi.TinyFaceDetectorOptions({ inputSize: precise ? 608 : 416, scoreThreshold: 0.45 })
      t0 = now()
      await faceapi.detectAllFaces(c, options).withFaceLandmarks().withFaceDescriptors()
      own.push(now() - t0)
    }
    out[precise ? 'precise' : 'normal'] = { whole, own }
  }
  return out`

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

function report(name, r) {
  console.log(`== ${name}: backend ${r.backend}, model load ${r.load.toFixed(0)} ms, first detection ${r.first.toFixed(0)} ms`)
  for (const mode of ['precise', 'normal']) {
    const { whole, own } = r[mode]
    const outside = (sum(whole) - sum(own)) / sum(whole)
    console.log(`   ${mode.padEnd(8)} median ${quantile(whole, 0.5).toFixed(0)} ms  p90 ${quantile(whole, 0.9).toFixed(0)} ms  ` +
      `${(whole.length / (sum(whole) / 1000)).toFixed(2)} photos/s  detector alone median ${quantile(own, 0.5).toFixed(0)} ms  ` +
      `outside the detector ${(outside * 100).toFixed(1)} %  (target 10 %) ${outside <= 0.1 ? 'ok' : 'OVER'}`)
  }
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
  const r = await tab.page.evaluate(new Function('args', `return (async (t, args) => { ${BODY} })(window.__qxTest, args)`), [paths])
  report('headless Chromium', r)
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
    await d.manage().setTimeouts({ script: 1_800_000 })
    report('window (WebKitGTK)', await inPage(d, BODY, paths))
    await d.quit()
  } finally {
    driver.stop()
  }
}
