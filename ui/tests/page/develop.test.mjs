// The preview renderer's real shader in Chromium: the shared develop table through the GPU pass,
// the output sizes, before and split, the missing-WebGL2 path and many renderers in turn.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { decode, encode } from 'fast-png'
import { AGREE, CASES, TABLE, drawPreview, drawTable, loadReference, readTiff, renderDifference, retouchFace, tableMisses } from './develop-shared.mjs'
import { DIST, startServer } from './harness/server.mjs'
import { createNative } from './harness/native.mjs'
import { launch, missing, openPage } from './harness/browser.mjs'

const DEMO = fileURLToPath(new URL('../../node_modules/@vladmandic/face-api/demo/', import.meta.url))

const skip = missing(DIST)
if (skip) console.log('page tests: SKIP (' + skip + ')')

/** A 240 x 160 preview: a green ramp over dark red. */
function smallPreview() {
  const w = 240, h = 160
  const data = new Uint8Array(w * h * 4)
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) data.set([60, Math.round((x * 255) / (w - 1)), 40, 255], (y * w + x) * 4)
  return encode({ width: w, height: h, data, channels: 4, depth: 8 })
}

// In the page: a renderer on a fresh canvas whose "files" are made here, by name.
const RENDERER = `
  window.__devTest = {
    fill(w, h, rgb) {
      const d = new Uint8ClampedArray(w * h * 4)
      for (let i = 0; i < w * h; i++) d.set([rgb[0], rgb[1], rgb[2], 255], i * 4)
      return d
    },
    gradient(w, h) {
      const d = new Uint8ClampedArray(w * h * 4)
      for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
        d.set([Math.round((x * 255) / (w - 1)), Math.round((y * 255) / (h - 1)), (x * 7 + y * 3) % 256, 255], (y * w + x) * 4)
      }
      return d
    },
    renderer(files) {
      const canvas = document.createElement('canvas')
      const load = async (p) => {
        const f = files[p]
        if (!f) throw new Error('sem arquivo ' + p)
        return createImageBitmap(new ImageData(f.data, f.w, f.h))
      }
      return new window.__qxTest.develop.Developer(canvas, load)
    },
    /** The buffer as RGBA rows from the top; read in the task of the draw. */
    pixels(dev) {
      const gl = dev.gl
      const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight
      const px = new Uint8Array(w * h * 4)
      gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px)
      const out = new Uint8Array(w * h * 4)
      for (let y = 0; y < h; y++) out.set(px.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4)
      return { w, h, data: out }
    },
    /** Largest channel difference between two RGBA images of one size. */
    maxDiff(a, b) {
      let m = 0
      for (let i = 0; i < a.length; i++) if (i % 4 !== 3) m = Math.max(m, Math.abs(a[i] - b[i]))
      return m
    },
  }
`

// One cache folder, server, browser and page for the whole file, made when a test first needs them:
// a browser start and a page load are many seconds on a busy machine.
let made = null
function shared() {
  made ??= (async () => {
    const cache = mkdtempSync(join(tmpdir(), 'qx-develop-'))
    copyFileSync(join(DEMO, 'sample1.jpg'), join(cache, 'sample1_p.jpg'))
    copyFileSync(join(DEMO, 'sample1.jpg'), join(cache, 'sample1.jpg'))
    writeFileSync(join(cache, 'small_p.png'), smallPreview())
    const server = await startServer({ cacheDir: cache })
    const browser = await launch()
    // The page stays on the login screen: without motion, its mosaic is not repainted on every frame.
    const tab = await openPage(browser, { origin: server.origin, native: createNative({ cacheDir: cache }), context: { reducedMotion: 'reduce' } })
    await tab.page.waitForFunction(() => window.__qxTest)
    await tab.page.addScriptTag({ content: RENDERER })
    await tab.page.evaluate((p) => { window.__cachePreview = p }, join(cache, 'small_p.png'))
    return { cache, server, browser, tab }
  })()
  return made
}
after(async () => {
  if (!made) return
  const { cache, server, browser, tab } = await made
  await tab.close()
  await browser.close()
  await server.close()
  rmSync(cache, { recursive: true, force: true })
})

describe('preview renderer in Chromium', { skip: skip ?? false }, () => {
  let tab, reference
  const run = (fn, arg) => tab.page.evaluate(fn, arg)

  before(async () => {
    ;({ tab } = await shared())
    reference = await loadReference()
  })

  it('draws every case of the shared table within 1 of the native bytes', async () => {
    const got = await run(drawTable, { cases: CASES, ...TABLE })
    assert.equal(got.length, CASES.length)
    assert.deepEqual(tableMisses(got, reference), [])
  })

  it('sizes the buffer by the crop and the long-edge limit', async () => {
    const sizes = await run(async () => {
      const t = window.__devTest
      const dev = t.renderer({ p: { w: 2048, h: 1365, data: t.fill(2048, 1365, [90, 120, 150]) } })
      const out = {}
      dev.draw({})
      out.none = [dev.canvas.width, dev.canvas.height]
      await dev.load('p')
      for (const [name, edit, o] of [
        ['plain', {}, {}], ['square', { aspect: 1 }, {}], ['straightened', { angle: 10 }, {}],
        ['before', { aspect: 1, angle: 10 }, { before: true }], ['limited', { aspect: 1 }, { maxEdge: 512 }],
      ]) {
        dev.draw(edit, o)
        out[name] = [dev.canvas.width, dev.canvas.height]
      }
      dev.dispose()
      return out
    })
    assert.deepEqual(sizes, {
      // nothing drawn before a load: the canvas keeps its default size
      none: [300, 150],
      plain: [2048, 1365], square: [1365, 1365], straightened: [1645, 1096], before: [2048, 1365], limited: [512, 512],
    })
  })

  it('before, split and the identity: what is left unadjusted stays the photo within rounding', async () => {
    const r = await run(async () => {
      const t = window.__devTest
      const W = 512, H = 341
      const src = t.gradient(W, H)
      const white = t.fill(8, 8, [255, 255, 255])
      const dev = t.renderer({ p: { w: W, h: H, data: src }, m: { w: 8, h: 8, data: white } })
      await dev.load('p')
      const shot = (edit, o = {}) => { dev.draw(edit, o); return t.pixels(dev) }
      const diff = (img) => t.maxDiff(img.data, src)
      // left and right of the split as the largest difference from the photo in each part
      const halves = (img, at) => {
        let left = 0, right = 0
        for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) {
          const i = (y * W + x) * 4
          const d = Math.max(...[0, 1, 2].map((c) => Math.abs(img.data[i + c] - src[i + c])))
          if ((x + 0.5) / W < at) left = Math.max(left, d); else right = Math.max(right, d)
        }
        return [left, right]
      }
      const bright = { exposure: 1, contrast: 30 }
      const out = {
        identity: diff(shot({})), nullEdit: diff(shot(null)),
        before: diff(shot({ ...bright, aspect: 1, angle: 12 }, { before: true })),
        edited: diff(shot(bright)),
        split0: halves(shot(bright, { split: 0 }), 0),
        split05: halves(shot(bright, { split: 0.5 }), 0.5),
        split1: halves(shot(bright, { split: 1 }), 1),
      }
      const retouch = { skin: 80, eyeBags: 80, teeth: 80, eyes: 80 }
      out.retouchNoMask = diff(shot(retouch, { faceW: 0.2 }))
      await dev.loadMask('m')
      out.retouchNoFace = diff(shot(retouch, { faceW: 0 }))
      out.retouchZero = diff(shot({ skin: 0 }, { faceW: 0.2 }))
      out.retouchMasked = diff(shot(retouch, { faceW: 0.2 }))
      await dev.loadMask(null)
      out.maskRemoved = diff(shot(retouch, { faceW: 0.2 }))
      dev.dispose()
      return out
    })
    assert.ok(r.identity <= 1 && r.nullEdit <= 1, `identity ${r.identity}, null ${r.nullEdit}`)
    assert.ok(r.before <= 1, `before ${r.before}`)
    assert.ok(r.edited > 40, `an edit shows (${r.edited})`)
    assert.ok(r.split0[1] > 40, 'split 0 edits everything')
    assert.ok(r.split05[0] <= 1 && r.split05[1] > 40, `split 0.5: ${r.split05}`)
    assert.ok(r.split1[0] <= 1, `split 1: ${r.split1}`)
    for (const k of ['retouchNoMask', 'retouchNoFace', 'retouchZero', 'maskRemoved']) assert.ok(r[k] <= 1, `${k} ${r[k]}`)
    // the eyes' constant lift at least: the mask is in use
    assert.ok(r.retouchMasked > 5, `retouch over a white mask changes the photo (${r.retouchMasked})`)
  })

  it('a photo that cannot be read keeps the previous texture; loadMask of the loaded path does nothing', async () => {
    const r = await run(async () => {
      const t = window.__devTest
      const dev = t.renderer({ a: { w: 4, h: 4, data: t.fill(4, 4, [200, 10, 10]) }, m: { w: 2, h: 2, data: t.fill(2, 2, [255, 255, 255]) } })
      await dev.load('a')
      let error = ''
      try { await dev.load('missing') } catch (e) { error = e.message }
      dev.draw({})
      const px = t.pixels(dev).data.slice(0, 3)
      await dev.loadMask('m')
      const mask = dev.maskTexture
      await dev.loadMask('m')
      let maskError = ''
      try { await dev.loadMask('bad') } catch (e) { maskError = e.message }
      const after = { path: dev.maskPath, texture: dev.maskTexture }
      dev.dispose()
      return { error, px: [...px], maskKept: mask !== null, maskError, badPath: after.path, badTexture: after.texture === null }
    })
    assert.equal(r.error, 'sem arquivo missing')
    assert.deepEqual(r.px, [200, 10, 10])
    assert.equal(r.maskKept, true)
    assert.equal(r.maskError, 'sem arquivo bad')
    assert.equal(r.badPath, 'bad')
    assert.equal(r.badTexture, true)
  })

  it('forty DevelopCanvas made and removed in turn lose no context and the last still draws', async () => {
    const r = await run(async () => {
      const mount = window.__qxTest.develop.mount
      const photo = { id: 'p', name: 'p', relPath: 'p', preview: null, thumb: null }
      let lost = 0
      let last = null
      for (let i = 0; i < 40; i++) {
        const m = mount({ photo: { ...photo, preview: window.__cachePreview }, edit: { exposure: 0.3 } }, { w: 300, h: 200 })
        const canvas = m.root.querySelector('canvas')
        const onLost = () => { lost++ }
        canvas.addEventListener('webglcontextlost', onLost)
        await new Promise((res, rej) => {
          const t0 = performance.now()
          const wait = () => (m.events.ready ? res() : m.events.errors.length ? rej(new Error(m.events.errors[0])) : performance.now() - t0 > 60000 ? rej(new Error('not ready')) : setTimeout(wait, 5))
          wait()
        })
        await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)))
        canvas.removeEventListener('webglcontextlost', onLost)
        if (i < 39) m.unmount()
        else last = m
      }
      window.__lastCanvas = last
      const c = last.root.querySelector('canvas')
      return { lost, w: c.width, h: c.height, ready: last.events.ready, errors: last.events.errors }
    }).catch((e) => ({ error: String(e) }))
    assert.equal(r.error, undefined, r.error)
    assert.equal(r.lost, 0)
    assert.deepEqual([r.w, r.h, r.ready, r.errors], [240, 160, 1, []])
    // The frame fades in once ready: the shot is taken when it is fully shown.
    await tab.page.waitForFunction(() => getComputedStyle(window.__lastCanvas.root.querySelector('.frame')).opacity === '1', null, { timeout: 30_000 })
    const png = decode(await tab.page.locator('canvas').last().screenshot())
    let sum = 0, lo = 255, hi = 0
    for (let i = 0; i < png.data.length; i += 4) { sum += png.data[i + 1]; lo = Math.min(lo, png.data[i + 1]); hi = Math.max(hi, png.data[i + 1]) }
    assert.ok(hi - lo > 100 && sum / (png.data.length / 4) > 30, `the last canvas shows the photo (green ${lo}..${hi})`)
    await run(() => { window.__lastCanvas.unmount() })
  })
})

describe('preview renderer without WebGL2', { skip: skip ?? false }, () => {
  it('reports "WebGL2 indisponível" through error and shows nothing', async () => {
    const { cache, server, browser } = await shared()
    const context = await browser.newContext({ reducedMotion: 'reduce' })
    await context.addInitScript(() => {
      const get = HTMLCanvasElement.prototype.getContext
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return kind === 'webgl2' ? null : get.call(this, kind, ...rest)
      }
    })
    try {
      const page = await context.newPage()
      await createNative({ cacheDir: cache }).install(page)
      await page.goto(server.origin + '/')
      await page.waitForFunction(() => window.__qxTest)
      const r = await page.evaluate(async (preview) => {
        const m = window.__qxTest.develop.mount({ photo: { id: 'p', name: 'p', relPath: 'p', preview } })
        const t0 = performance.now()
        while (!m.events.errors.length && performance.now() - t0 < 30000) await new Promise((res) => setTimeout(res, 20))
        // and nothing becomes ready afterwards
        await new Promise((res) => setTimeout(res, 200))
        const frame = m.root.querySelector('.frame')
        return { errors: m.events.errors, ready: m.events.ready, opacity: getComputedStyle(frame).opacity }
      }, join(cache, 'sample1_p.jpg'))
      assert.deepEqual(r, { errors: ['WebGL2 indisponível'], ready: 0, opacity: '0' })
    } finally {
      await context.close()
    }
  })
})

// The native render of the same preview, through the imaging tool's lossless TIFF output.
const IMAGING = process.env.QX_IMAGING ?? fileURLToPath(new URL('../../../build/tools/qx-imaging/qx-imaging', import.meta.url))
const noImaging = skip ?? (existsSync(IMAGING) ? null : `${IMAGING} is not built`)
if (!skip && noImaging) console.log('preview and export: SKIP (' + noImaging + ')')

describe('preview and native render agree', { skip: noImaging ?? false }, () => {
  let cache, tab
  const source = () => join(cache, 'sample1_p.png')

  before(async () => {
    ;({ cache, tab } = await shared())
    // one lossless source for both sides, so that the two JPEG decoders play no part
    const px = await tab.page.evaluate(async (p) => {
      const bmp = await window.__qxTest.loadBitmap(p)
      const c = new OffscreenCanvas(bmp.width, bmp.height)
      const g = c.getContext('2d')
      g.drawImage(bmp, 0, 0)
      const d = g.getImageData(0, 0, bmp.width, bmp.height)
      let s = ''
      for (let i = 0; i < d.data.length; i += 0x8000) s += String.fromCharCode(...d.data.subarray(i, i + 0x8000))
      return { w: d.width, h: d.height, b64: btoa(s) }
    }, join(cache, 'sample1.jpg'))
    writeFileSync(source(), encode({ width: px.w, height: px.h, data: Buffer.from(px.b64, 'base64'), channels: 4, depth: 8 }))
  })

  /** Largest and mean channel difference between the preview's draw and the native render. */
  async function compare(name, edit, faces = null) {
    const args = [source(), JSON.stringify(edit), join(cache, name + '.tif')]
    let maskPath = null
    if (faces) {
      const bytes = await tab.page.evaluate(async (faces) =>
        Array.from(await window.__qxTest.mask.buildMask({ faces, width: 1920, height: 1280 })), faces)
      maskPath = join(cache, name + '_m.png')
      writeFileSync(maskPath, Buffer.from(bytes))
      const facesPath = join(cache, name + '_faces.json')
      writeFileSync(facesPath, JSON.stringify(faces))
      args.push('--mask', maskPath, '--faces', facesPath)
    }
    execFileSync(IMAGING, ['develop', ...args])
    const nat = readTiff(readFileSync(join(cache, name + '.tif')))
    assert.ok(nat, name + ': an uncompressed RGB TIFF')
    const page = await tab.page.evaluate(drawPreview, [source(), edit, maskPath, faces ? Math.max(...faces.map((f) => f.w)) : 0])
    assert.deepEqual([page.w, page.h], [nat.w, nat.h], name + ': sizes')
    return renderDifference(page, nat)
  }

  it('a tonal edit without crop: at most 1 level apart', async () => {
    const r = await compare('tonal', AGREE.tonal)
    assert.ok(r.max <= 1, JSON.stringify(r))
  })

  it('straightened by 10°: at most 2 levels apart', async () => {
    const r = await compare('straight', AGREE.straight)
    assert.ok(r.max <= 2, JSON.stringify(r))
  })

  it('clarity, and retouch over a mask: a mean difference of at most 3 levels', async () => {
    const clarity = await compare('clarity', AGREE.clarity)
    assert.ok(clarity.mean <= 3, 'clarity ' + JSON.stringify(clarity))
    const face = await retouchFace()
    const retouch = await compare('retouch', AGREE.retouch, [face])
    assert.ok(retouch.mean <= 3, 'retouch ' + JSON.stringify(retouch))
    console.log('agreement', JSON.stringify({ clarity, retouch }))
  })
})
