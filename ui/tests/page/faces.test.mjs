// The face phase with the real models in Chromium, on the face library's own sample photographs,
// through the page's own detectFaces, histogram and analysis run.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { DIST, startServer } from './harness/server.mjs'
import { createNative } from './harness/native.mjs'
import { launch, missing, openPage, SHOTS } from './harness/browser.mjs'

const DEMO = fileURLToPath(new URL('../../node_modules/@vladmandic/face-api/demo/', import.meta.url))
// A package update that changes the photos must fail here, not shift the counts quietly.
const SAMPLES = {
  1: '8ecae4b267b2d3169e06e00c7dee97097aa2a94635d45216f7732a5f4943cb51',
  2: '7d2b60ae6f13bf30f422e04df87451081a02c83de469056f25afb44b7000c691',
  5: '6d45095ebb182d8f975c0790e0e4eefd86fbb40609cf4b271776d92e12662938',
  6: '9baad80f9d5e306fb9b8c0913d44445f1e95848df317530efb03d0934c57ba87',
}
// The faces one sees; sample2's second person is nearly in profile.
const COUNTS = { 1: 3, 2: 2, 5: 5, 6: 4 }
const CLOSED_EYES = 0.19

const skip = missing(DIST)
if (skip) console.log('page tests: SKIP (' + skip + ')')

const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex')
const distance = (a, b) => Math.sqrt(a.reduce((s, v, i) => s + (v - b[i]) ** 2, 0))
const decimals = (v, n) => Math.abs(Math.round(v * 10 ** n) - v * 10 ** n) < 1e-6

describe('faces in Chromium', { skip: skip ?? false }, () => {
  let cache, server, native, browser, tab
  const detected = {}
  const preview = (n) => join(cache, `sample${n}.jpg`)
  const detect = (path, precise = true) =>
    tab.page.evaluate(([p, precise]) => window.__qxTest.detectFaces({ preview: p }, precise), [path, precise])
  /** Writes bytes made in the page (a JPEG or PNG) into the cache folder. */
  const keep = (name, bytes) => { writeFileSync(join(cache, name), Buffer.from(bytes)); return join(cache, name) }

  before(async () => {
    cache = mkdtempSync(join(tmpdir(), 'qx-faces-'))
    for (const n of [1, 2, 3, 4, 5, 6]) copyFileSync(join(DEMO, `sample${n}.jpg`), preview(n))
    server = await startServer({ cacheDir: cache })
    native = createNative({ cacheDir: cache })
    browser = await launch()
    tab = await openPage(browser, { origin: server.origin, native })
    await tab.page.waitForFunction(() => window.__qxTest)
    await tab.page.evaluate(() => window.__qxTest.loadModels())
  })
  after(async () => {
    await tab?.close()
    await browser?.close()
    await server?.close()
    if (cache) rmSync(cache, { recursive: true, force: true })
  })

  it('uses the sample photos the counts were taken on', () => {
    for (const [n, want] of Object.entries(SAMPLES)) assert.equal(sha(preview(n)), want, `sample${n}.jpg changed`)
  })

  it('runs the detector on WASM in workers, this WebGL being a software one', async () => {
    const d = await tab.page.evaluate(() => window.__qxTest.detector())
    const cores = await tab.page.evaluate(() => navigator.hardwareConcurrency)
    assert.deepEqual(d, { backend: 'wasm', place: 'workers', inFlight: 2 * d.workers, workers: Math.min(4, Math.max(1, cores - 1)), started: d.workers, deaths: 0 })
  })

  for (const n of Object.keys(COUNTS)) {
    it(`finds the faces of sample${n}, measured and stored as the page keeps them`, async () => {
      const faces = await detect(preview(n))
      detected[n] = faces
      assert.equal(faces.length, COUNTS[n])
      const areas = faces.map((f) => f.w * f.h)
      assert.deepEqual(areas, [...areas].sort((a, b) => b - a), 'largest box first')
      for (const f of faces) {
        assert.deepEqual(Object.keys(f), ['x', 'y', 'w', 'h', 'score', 'leftEar', 'rightEar', 'sharpness', 'descriptor', 'landmarks'])
        assert.equal(f.landmarks.length, 136)
        assert.equal(f.descriptor.length, 128)
        assert.ok(f.descriptor.every((v) => Number.isFinite(v) && decimals(v, 4)))
        assert.ok(f.landmarks.every((v) => decimals(v, 4)))
        assert.ok(decimals(f.score, 3) && decimals(f.leftEar, 4) && decimals(f.rightEar, 4) && decimals(f.sharpness, 2))
        assert.ok(f.score >= 0.45 && f.score <= 1)
        for (let i = 0; i < 136; i += 2) {
          const [x, y] = [f.landmarks[i], f.landmarks[i + 1]]
          assert.ok(x >= f.x - f.w / 8 && x <= f.x + f.w * 1.125 && y >= f.y - f.h / 8 && y <= f.y + f.h * 1.125,
            `point ${i / 2} inside its box enlarged by 25 %`)
        }
        // these people have their eyes open
        assert.ok(f.leftEar >= CLOSED_EYES && f.rightEar >= CLOSED_EYES, `eye ratios ${f.leftEar} ${f.rightEar}`)
        assert.ok(f.sharpness > 0)
      }
      await reviewSheet(n, faces)
    })
  }

  /** The faces of the four counted samples with the detector on `backend` in `place`. */
  async function detectWith(backend, place, also = async () => {}) {
    await tab.page.evaluate((choice) => window.__qxTest.useDetector(choice), { backend, place })
    try {
      const out = {}
      for (const n of Object.keys(COUNTS)) out[n] = await detect(preview(n))
      assert.equal(await tab.page.evaluate(() => window.__qxTest.backend()), backend)
      await also()
      return out
    } finally {
      await tab.page.evaluate(() => window.__qxTest.useDetector(null))
    }
  }
  const workerFaces = async () => {
    for (const n of Object.keys(COUNTS)) detected[n] ??= await detect(preview(n))
    return detected
  }

  it('gives in a worker exactly the answers of the page on the same backend', async () => {
    const inWorkers = await workerFaces()
    // the detector's pass that frees its tensors early gives the library's own numbers, to the bit
    const inPage = await detectWith('wasm', 'page', async () => {
      for (const n of [1, 5]) {
        const r = await tab.page.evaluate((p) => window.__qxTest.leanPassDifference(p), preview(n))
        assert.deepEqual(r, { diff: 0, values: 19 * 19 * 5 * 5, leaked: 0 }, `sample${n}`)
      }
    })
    for (const n of Object.keys(COUNTS)) assert.deepEqual(inWorkers[n], inPage[n], `sample${n}`)
  })

  it('gives on WASM the answers of WebGL, within a pixel or two', async () => {
    const wasm = await workerFaces()
    const webgl = await detectWith('webgl', 'page')
    for (const n of Object.keys(COUNTS)) {
      const [W, H] = await tab.page.evaluate(async (p) => {
        const b = await window.__qxTest.loadBitmap(p)
        const size = [b.width, b.height]
        b.close()
        return size
      }, preview(n))
      assert.equal(wasm[n].length, webgl[n].length, `sample${n} counts`)
      const centre = (f) => [(f.x + f.w / 2) * W, (f.y + f.h / 2) * H]
      for (const f of wasm[n]) {
        const [cx, cy] = centre(f)
        const g = webgl[n].reduce((a, b) => (Math.hypot(...centre(a).map((v, i) => v - [cx, cy][i])) <=
          Math.hypot(...centre(b).map((v, i) => v - [cx, cy][i])) ? a : b))
        const px = (a, b, side) => Math.abs(a - b) * side
        const edges = [px(f.x, g.x, W), px(f.y, g.y, H), px(f.x + f.w, g.x + g.w, W), px(f.y + f.h, g.y + g.h, H)]
        assert.ok(Math.max(...edges) <= 2, `sample${n} box edges ${edges.map((e) => e.toFixed(2))} px apart`)
        const points = f.landmarks.map((v, i) => px(v, g.landmarks[i], i % 2 ? H : W))
        assert.ok(Math.max(...points) <= 2, `sample${n} landmarks up to ${Math.max(...points).toFixed(2)} px apart`)
        assert.ok(Math.abs(f.leftEar - g.leftEar) <= 0.02 && Math.abs(f.rightEar - g.rightEar) <= 0.02,
          `sample${n} eye ratios ${f.leftEar}/${g.leftEar} ${f.rightEar}/${g.rightEar}`)
        assert.ok(distance(f.descriptor, g.descriptor) <= 0.05, `sample${n} descriptors ${distance(f.descriptor, g.descriptor)} apart`)
      }
    }
  })

  /** The preview with the boxes, landmarks, eye ratios and sharpness drawn, for a person to look at. */
  async function reviewSheet(n, faces) {
    const png = await tab.page.evaluate(async ([path, faces]) => {
      const bmp = await window.__qxTest.loadBitmap(path)
      const c = document.createElement('canvas')
      c.width = bmp.width
      c.height = bmp.height
      const g = c.getContext('2d')
      g.drawImage(bmp, 0, 0)
      g.lineWidth = 3
      g.font = 'bold 22px sans-serif'
      faces.forEach((f, i) => {
        g.strokeStyle = '#39ff14'
        g.strokeRect(f.x * c.width, f.y * c.height, f.w * c.width, f.h * c.height)
        g.fillStyle = '#ff2d55'
        for (let k = 0; k < 136; k += 2) g.fillRect(f.landmarks[k] * c.width - 2, f.landmarks[k + 1] * c.height - 2, 4, 4)
        const text = `#${i + 1} olhos ${f.leftEar.toFixed(2)}/${f.rightEar.toFixed(2)} nitidez ${f.sharpness.toFixed(0)}`
        g.fillStyle = 'rgba(0,0,0,0.7)'
        g.fillRect(f.x * c.width, (f.y + f.h) * c.height + 4, g.measureText(text).width + 8, 28)
        g.fillStyle = '#fff'
        g.fillText(text, f.x * c.width + 4, (f.y + f.h) * c.height + 26)
      })
      bmp.close()
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'))
      return [...new Uint8Array(await blob.arrayBuffer())]
    }, [preview(n), faces])
    const dir = join(SHOTS, 'faces')
    mkdirSync(dir, { recursive: true })
    writeFileSync(join(dir, `sample${n}.png`), Buffer.from(png))
  }

  /** A copy of a preview re-encoded in the page at `width` pixels. */
  const remade = (path, width) => tab.page.evaluate(async ([path, width]) => {
    const bmp = await window.__qxTest.loadBitmap(path)
    const c = document.createElement('canvas')
    c.width = width
    c.height = Math.round((bmp.height * width) / bmp.width)
    c.getContext('2d').drawImage(bmp, 0, 0, c.width, c.height)
    bmp.close()
    const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.92))
    return [...new Uint8Array(await blob.arrayBuffer())]
  }, [path, width])

  it('knows the same people again in a smaller copy and tells different people apart', async () => {
    const original = detected[1] ?? (await detect(preview(1)))
    const copy = await detect(keep('sample1-1024.jpg', await remade(preview(1), 1024)))
    assert.equal(copy.length, original.length)
    for (const f of original) {
      const nearest = Math.min(...copy.map((g) => distance(f.descriptor, g.descriptor)))
      assert.ok(nearest < 0.45, `same person at distance ${nearest}`)
    }
    for (let i = 0; i < original.length; i++) {
      for (let j = i + 1; j < original.length; j++) {
        const d = distance(original[i].descriptor, original[j].descriptor)
        assert.ok(d > 0.52, `people ${i} and ${j} at distance ${d}`)
      }
    }
    const people = await tab.page.evaluate((photos) =>
      window.__qxTest.clusterFaces(photos).map((p) => [...p.photos].sort()), [
      { id: 'served', faces: original }, { id: 'copy', faces: copy },
    ])
    assert.deepEqual(people, original.map(() => ['copy', 'served']))
  })

  it('measures a blurred face as less sharp, and the part of a box beyond the preview as black', async () => {
    const faces = detected[6] ?? (await detect(preview(6)))
    const pairs = await tab.page.evaluate(async ([path, faces]) => {
      const t = window.__qxTest
      const bmp = await t.loadBitmap(path)
      const drawn = (filter) => {
        const c = document.createElement('canvas')
        c.width = bmp.width
        c.height = bmp.height
        const g = c.getContext('2d')
        g.filter = filter
        g.drawImage(bmp, 0, 0)
        return c
      }
      const out = [drawn('none'), drawn('blur(3px)')].map((c) =>
        faces.map((f) => t.faceSharpness(c, { x: f.x * c.width, y: f.y * c.height, width: f.w * c.width, height: f.h * c.height })))
      bmp.close()
      return out
    }, [preview(6), faces])
    pairs[0].forEach((sharp, i) => assert.ok(pairs[1][i] < sharp, `face ${i}: ${pairs[1][i]} blurred, ${sharp} sharp`))

    // a flat grey preview; a box of 160 x 160 half beyond its left edge: 0 left of column 80, 128 right
    const [outside, inside] = await tab.page.evaluate(() => {
      const c = document.createElement('canvas')
      c.width = 200
      c.height = 200
      const g = c.getContext('2d')
      g.fillStyle = 'rgb(128,128,128)'
      g.fillRect(0, 0, 200, 200)
      const t = window.__qxTest
      return [t.faceSharpness(c, { x: -80, y: 20, width: 160, height: 160 }), t.faceSharpness(c, { x: 20, y: 20, width: 160, height: 160 })]
    })
    assert.equal(inside, 0)
    // columns 79 (+128) and 80 (-128) on 158 rows, of 24,964 values, mean 0
    const want = (2 * 158 * 128 ** 2) / (158 * 158)
    assert.ok(Math.abs(outside - want) < want * 0.01, `${outside} against ${want}`)
  })

  it('counts the histogram on a copy at most 320 pixels long', async () => {
    const flat = (w, h) => tab.page.evaluate(async ([w, h]) => {
      const c = document.createElement('canvas')
      c.width = w
      c.height = h
      const g = c.getContext('2d')
      g.fillStyle = 'rgb(202,102,42)'
      g.fillRect(0, 0, w, h)
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'))
      return [...new Uint8Array(await blob.arrayBuffer())]
    }, [w, h])
    for (const [w, h, pixels] of [[640, 480, 76_800], [200, 100, 20_000]]) {
      const path = keep(`thumb-${w}.png`, await flat(w, h))
      const [counted, hist] = await tab.page.evaluate(async (p) =>
        [(await window.__qxTest.histogramPixels(p)).length / 4, await window.__qxTest.histogram(p)], path)
      assert.equal(counted, pixels)
      // one colour: its bin in each channel is the largest, every other bin empty
      for (const [ch, bin] of [['r', 50], ['g', 25], ['b', 10]]) {
        assert.equal(hist[ch].length, 64)
        assert.deepEqual(hist[ch].map((v, i) => (i === bin ? v : 0)), hist[ch])
        assert.equal(hist[ch][bin], 1)
      }
    }
  })

  it('histograms a photo with the pixels its bytes decode to, and fails on bytes that are no image', async () => {
    // A thumbnail's own size, one scaled by exactly a half and a camera-sized photo: a view may
    // decode an image drawn at half its size or less at a reduced scale, with other pixels.
    const jpeg = (w, h) => tab.page.evaluate(async ([src, w, h]) => {
      const bmp = await window.__qxTest.loadBitmap(src)
      const c = new OffscreenCanvas(w, h)
      c.getContext('2d').drawImage(bmp, 0, 0, w, h)
      return [...new Uint8Array(await (await c.convertToBlob({ type: 'image/jpeg', quality: 0.85 })).arrayBuffer())]
    }, [preview(1), w, h])
    const photos = [keep('t448.jpg', await jpeg(448, 560)), keep('t640.jpg', await jpeg(640, 480)), preview(2)]
    const bad = keep('noise.jpg', [0xff, 0xd8, 1, 2, 3, 4])
    const [same, broken] = await tab.page.evaluate(async ([photos, bad]) => {
      const t = window.__qxTest
      // The reference: the bytes read through the bridge, decoded as a bitmap and scaled the same way.
      const reference = async (p) => {
        const bmp = await t.loadBitmap(p)
        const s = Math.min(1, 320 / Math.max(bmp.width, bmp.height))
        const c = new OffscreenCanvas(Math.round(bmp.width * s), Math.round(bmp.height * s))
        const g = c.getContext('2d', { willReadFrequently: true })
        g.drawImage(bmp, 0, 0, c.width, c.height)
        bmp.close()
        return g.getImageData(0, 0, c.width, c.height).data
      }
      const out = []
      for (const p of photos) {
        const [mine, want] = [await t.histogramPixels(p, 7), await reference(p)]
        out.push([mine.length, want.length, mine.findIndex((v, i) => v !== want[i])])
      }
      return [out, await t.histogram(bad).then(() => 'read', (e) => String(e))]
    }, [photos, bad])
    assert.deepEqual(same.map(([n]) => n / 4), [256 * 320, 320 * 240, 320 * 228])
    for (const [n, want, differs] of same) {
      assert.equal(n, want)
      assert.equal(differs, -1, 'the same pixels as the decoded bytes')
    }
    assert.notEqual(broken, 'read')
  })

  it('runs the face phase of an album, 12 photos per call, and adds its time', async () => {
    const photos = [1, 6].map((n) => ({
      id: `s${n}`, name: `sample${n}.jpg`, relPath: `sample${n}.jpg`, metrics: { sharpness: 100, brightness: 0.5, highlights: 0, shadows: 0, hash: '0' },
      thumb: preview(n), preview: preview(n), faces: null, user: { rating: null, pick: null, color: null },
    }))
    const album = { id: 'al', name: 'al', path: '/x', photoCount: 2, createdAt: 0, updatedAt: 0, analysisMs: 100, photos }
    native.albums.set('al', structuredClone(album))
    const calls = native.calls.length
    const state = await tab.page.evaluate(async (album) => {
      const t = window.__qxTest
      t.store.setAlbum(album)
      await t.actions.runAnalysis(false)
      return { faces: t.store.state.album.photos.map((p) => p.faces.length), ms: t.store.state.album.analysisMs, analysis: { ...t.store.state.analysis } }
    }, album)
    const sent = native.calls.slice(calls).filter((c) => c.name !== 'read_cached')
    assert.deepEqual(sent.map((c) => c.name), ['update_photos', 'add_analysis_time', 'list_albums'])
    assert.deepEqual(state.faces, [3, 4])
    assert.deepEqual(native.albums.get('al').photos.map((p) => p.faces.length), [3, 4])
    assert.equal(state.ms, 100 + sent[1].args.ms)
    assert.deepEqual(state.analysis, { running: false, phase: 'faces', done: 2, total: 2 })
  })

  it('keeps the number of tensors after 20 detections', async () => {
    const path = keep('sample2-640.jpg', await remade(preview(2), 640))
    await detect(path, false)
    const first = await tab.page.evaluate(() => window.__qxTest.tensors())
    for (let i = 1; i < 20; i++) await detect(path, false)
    assert.equal(await tab.page.evaluate(() => window.__qxTest.tensors()), first)
  })

  /** The face phase of photos `ns` in a fresh page: faces per photo, toasts, the detector's state. */
  async function phaseInFreshPage(ns) {
    const fresh = await openPage(browser, { origin: server.origin, native })
    try {
      await fresh.page.waitForFunction(() => window.__qxTest)
      const photos = ns.map((n) => ({ id: `m${n}`, name: `m${n}`, relPath: `m${n}`, metrics: { sharpness: 1 }, thumb: preview(n), preview: preview(n), faces: null }))
      native.albums.set('m', { id: 'm', name: 'm', path: '/m', photoCount: ns.length, photos })
      const calls = native.calls.length
      const state = await fresh.page.evaluate(async (photos) => {
        const t = window.__qxTest
        t.store.setAlbum({ id: 'm', name: 'm', path: '/m', photoCount: photos.length, createdAt: 0, updatedAt: 0, photos })
        await t.actions.runAnalysis(false)
        return {
          faces: t.store.state.album.photos.map((p) => p.faces?.length ?? null),
          toasts: t.store.state.toasts.map((x) => [x.text, x.kind]),
          detector: await t.detector().catch((e) => e.message),
        }
      }, photos)
      return { ...state, sent: native.calls.slice(calls).map((c) => c.name).filter((n) => n !== 'read_cached') }
    } finally {
      server.restore()
      await fresh.close()
    }
  }
  const workerUrl = () => tab.page.evaluate(() => window.__qxTest.faceWorkerUrl)

  // the shell answers a missing key with the start page
  for (const [what, swap, cause] of [
    ['a model file is missing', () => server.swap('/models/tiny_face_detector_model-weights_manifest.json', null), /JSON/],
    ['the runtime binary is missing', () => server.swap('/wasm/tfjs-backend-wasm-simd.wasm', null), /WASM runtime did not start/],
    ['the worker script fails at its start', async () => server.swap(await workerUrl(), Buffer.from("throw new Error('no runtime here')")), /no runtime here/],
  ]) {
    it(`stops the phase without touching a face when ${what}`, async () => {
      await swap()
      const state = await phaseInFreshPage([1, 2, 5])
      assert.deepEqual(state.toasts, [['Modelos de rosto indisponíveis; seguindo sem eles.', 'warn']])
      assert.deepEqual(state.faces, [null, null, null])
      assert.deepEqual(state.sent, ['list_albums'])
      assert.ok(state.detector.startsWith('face model load failed: ') && cause.test(state.detector), state.detector)
    })
  }

  it('tries a photo whose worker dies once more on a fresh worker, then stores it with no face', async () => {
    const url = await workerUrl()
    // the real worker behind one that dies, uncaught, whenever it is handed sample5
    server.swap('/assets/qx-test-dies.js', Buffer.from(`self.addEventListener('message', (e) => {
      if (e.data.type === 'detect' && e.data.bytes.length === ${statSync(preview(5)).size}) {
        e.stopImmediatePropagation()
        setTimeout(() => { throw new Error('worker died') })
      }
    })`))
    server.swap('/assets/qx-test-real-worker.js', readFileSync(join(DIST, url)))
    server.swap(url, Buffer.from("import './qx-test-dies.js'\nimport './qx-test-real-worker.js'\n"))
    const state = await phaseInFreshPage([1, 5, 6])
    assert.deepEqual(state.faces, [COUNTS[1], 0, COUNTS[6]])
    assert.deepEqual(state.toasts, [])
    assert.deepEqual(state.sent, ['update_photos', 'add_analysis_time', 'list_albums'])
    assert.equal(state.detector.deaths, 2)
    assert.equal(state.detector.started, state.detector.workers + 2)
  })
})
