// The retouch mask drawn in Chromium from the landmarks the real models find on the face library's
// sample1, decoded here; and the preview over that mask, as images to look at.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { decode } from 'fast-png'
import { DIST, startServer } from './harness/server.mjs'
import { createNative } from './harness/native.mjs'
import { launch, missing, openPage, SHOTS } from './harness/browser.mjs'

const DEMO = fileURLToPath(new URL('../../node_modules/@vladmandic/face-api/demo/', import.meta.url))
// sample1.jpg is 1920 x 1280: a 768 x 512 mask
const SAMPLE = { width: 1920, height: 1280 }
const MW = 768
const MH = 512

const skip = missing(DIST)
if (skip) console.log('page tests: SKIP (' + skip + ')')

const point = (face, k) => ({ x: face.landmarks[2 * k], y: face.landmarks[2 * k + 1] })
const mean = (pts) => ({ x: pts.reduce((s, p) => s + p.x, 0) / pts.length, y: pts.reduce((s, p) => s + p.y, 0) / pts.length })

describe('retouch mask on real landmarks', { skip: skip ?? false }, () => {
  let cache, server, native, browser, tab, faces, png, maskPath
  const preview = () => join(cache, 'sample1_p.jpg')

  before(async () => {
    cache = mkdtempSync(join(tmpdir(), 'qx-mask-'))
    copyFileSync(join(DEMO, 'sample1.jpg'), preview())
    server = await startServer({ cacheDir: cache })
    native = createNative({ cacheDir: cache })
    browser = await launch()
    // The page stays on the login screen: without motion, its mosaic is not repainted on every frame.
    tab = await openPage(browser, { origin: server.origin, native, context: { reducedMotion: 'reduce' } })
    await tab.page.waitForFunction(() => window.__qxTest)
    await tab.page.evaluate(() => window.__qxTest.loadModels())
    faces = await tab.page.evaluate((p) => window.__qxTest.detectFaces({ preview: p }, true), preview())
    const bytes = await tab.page.evaluate(async ([faces, size]) =>
      Array.from(await window.__qxTest.mask.buildMask({ faces, ...size })), [faces, SAMPLE])
    maskPath = join(cache, 'sample1_m.png')
    writeFileSync(maskPath, Buffer.from(bytes))
    png = decode(Buffer.from(bytes))
  })
  after(async () => {
    await tab?.close()
    await browser?.close()
    await server?.close()
    if (cache) rmSync(cache, { recursive: true, force: true })
  })

  /** The mask's byte at image point p: channel c of the left half, or red of the right half. */
  const at = (p, c, right = false) => {
    const x = Math.min(MW - 1, Math.floor(p.x * MW)) + (right ? MW : 0)
    const y = Math.min(MH - 1, Math.floor(p.y * MH))
    return png.data[(y * 2 * MW + x) * 4 + c]
  }

  it('decodes as 2·MW x MH RGBA, opaque, with nothing but eyes red in the right half', () => {
    assert.ok(faces.length >= 1 && faces[0].landmarks.length === 136, 'the largest face has its 68 points')
    assert.deepEqual([png.width, png.height, png.channels, png.depth], [2 * MW, MH, 4, 8])
    let opaque = true, rightClean = true
    for (let y = 0; y < MH; y++) for (let x = 0; x < 2 * MW; x++) {
      const i = (y * 2 * MW + x) * 4
      if (png.data[i + 3] !== 255) opaque = false
      if (x >= MW && (png.data[i + 1] !== 0 || png.data[i + 2] !== 0)) rightClean = false
    }
    assert.ok(opaque, 'alpha 255 everywhere')
    assert.ok(rightClean, 'green and blue 0 in the right half')
  })

  it('paints the regions of the largest face where its landmarks put them', () => {
    const f = faces[0]
    const P = (k) => point(f, k)
    const cheek = mean([P(2), P(30)])
    const eye1 = mean([36, 37, 38, 39, 40, 41].map(P))
    const eye2 = mean([42, 43, 44, 45, 46, 47].map(P))
    // just below the first eye's lower lid, away from the brows
    const up = { x: P(27).x - P(8).x, y: P(27).y - P(8).y }
    const lid = mean([P(40), P(41)])
    const R = Math.hypot(P(39).x - P(36).x, P(39).y - P(36).y)
    const n = Math.hypot(up.x, up.y)
    const belowLid = { x: lid.x - (up.x / n) * 0.35 * R, y: lid.y - (up.y / n) * 0.35 * R }
    const values = {
      skinCheek: at(cheek, 0), skinEye: at(eye1, 0), eyes1: at(eye1, 0, true), eyes2: at(eye2, 0, true),
      underLid: at(belowLid, 1), underBrow: at(P(19), 1),
    }
    console.log('mask values', JSON.stringify(values))
    assert.ok(values.skinCheek > 200, `skin at the cheek ${values.skinCheek}`)
    assert.ok(values.skinCheek - values.skinEye > 100, `the eye is cut out of the skin (${values.skinEye})`)
    assert.ok(values.eyes1 > 200 && values.eyes2 > 200, `eyes ${values.eyes1}, ${values.eyes2}`)
    assert.ok(values.underLid > values.underBrow + 100, `under-eye ${values.underLid} below the lid, ${values.underBrow} at the brow`)
  })

  it('leaves the image corners empty in every channel', () => {
    for (const [x, y] of [[0, 0], [0.999, 0], [0, 0.999], [0.999, 0.999]]) {
      const p = { x, y }
      assert.deepEqual([at(p, 0), at(p, 1), at(p, 2), at(p, 0, true)], [0, 0, 0, 0], `corner ${x}, ${y}`)
    }
  })

  it('loadBitmap decodes the PNG mask although it labels the bytes as JPEG', async () => {
    const size = await tab.page.evaluate(async (p) => {
      const bmp = await window.__qxTest.loadBitmap(p)
      const out = [bmp.width, bmp.height]
      bmp.close()
      return out
    }, maskPath)
    assert.deepEqual(size, [2 * MW, MH])
  })

  it('review images: the mask beside the landmarks, and the preview with edits over it', async () => {
    await tab.page.evaluate(async ([p, m, faces]) => {
      const [photo, mask] = await Promise.all([p, m].map((x) => window.__qxTest.loadBitmap(x)))
      const c = document.createElement('canvas')
      c.width = 2 * 720 + 20
      c.height = 480
      c.style.cssText = 'position:fixed;left:0;top:0;z-index:10001;background:#000'
      c.id = 'review'
      const g = c.getContext('2d')
      g.drawImage(photo, 0, 0, 720, 480)
      g.fillStyle = '#0f0'
      for (const f of faces) for (let k = 0; k < 68; k++) g.fillRect(f.landmarks[2 * k] * 720 - 1.5, f.landmarks[2 * k + 1] * 480 - 1.5, 3, 3)
      // the two halves one above the other at half height: skin, under-eye, teeth; then eyes
      g.drawImage(mask, 0, 0, 768, 512, 740, 0, 720, 240)
      g.drawImage(mask, 768, 0, 768, 512, 740, 240, 720, 240)
      document.body.appendChild(c)
      photo.close()
      mask.close()
    }, [preview(), maskPath, faces])
    await tab.page.locator('#review').screenshot({ path: shotPath('mask-and-landmarks') })
    await tab.page.evaluate(() => document.getElementById('review').remove())

    const photo = { id: 'p1', name: 'sample1.jpg', relPath: 'sample1.jpg', ...SAMPLE, preview: preview(), mask: maskPath, faces }
    const typical = { exposure: 0.35, contrast: 15, temp: 20, vibrance: 30 }
    for (const [name, edit, split] of [
      ['typical-edit', typical, null], ['split-half', typical, 0.5], ['clarity-60', { clarity: 60 }, null],
      ['retouch-80', { skin: 80, eyeBags: 80, teeth: 80, eyes: 80 }, null],
    ]) {
      const shown = await tab.page.evaluate(async ([photo, edit, split]) => {
        window.__review?.unmount()
        const m = window.__qxTest.develop.mount({ photo, edit, split }, { w: 960, h: 640 })
        window.__review = m
        const frame = m.root.querySelector('.frame')
        const t0 = performance.now()
        // ready, drawn, and past the fade
        while (!m.events.errors.length && performance.now() - t0 < 60000 && !(m.events.ready && getComputedStyle(frame).opacity === '1')) {
          await new Promise((r) => setTimeout(r, 20))
        }
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
        return { ready: m.events.ready, errors: m.events.errors }
      }, [photo, edit, split])
      assert.deepEqual(shown, { ready: 1, errors: [] }, name)
      await tab.page.screenshot({ path: shotPath(name), clip: { x: 0, y: 0, width: 960, height: 640 } })
    }
    await tab.page.evaluate(() => window.__review.unmount())
  })
})

function shotPath(name) {
  mkdirSync(join(SHOTS, 'develop'), { recursive: true })
  return join(SHOTS, 'develop', name + '.png')
}
