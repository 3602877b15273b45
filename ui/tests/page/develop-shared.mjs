// What the Chromium renderer suite and the window journeys share: the shared develop table through
// the page's real shader, its check against the native bytes and the float reference, and the
// imaging tool's lossless TIFF reader. The page functions are self-contained, so either driver can
// send them (Playwright as functions, WebDriver as their source text).
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { build } from 'esbuild'

export const CASES = JSON.parse(readFileSync(new URL('../../../tests/data/develop_cases.json', import.meta.url), 'utf8')).cases

// 256 x 256: the clarity level 2 has 64 pixels; a face 0.78125 wide puts the retouch level at 3,
// so the coarse level 4.5 blends levels 4 and 5, both holding the coarse sample.
export const TABLE = { N: 256, FACE_W: (25 * 8) / 256 }

/** A module of the test tree (TypeScript), bundled for Node. */
async function loadTestModule(path) {
  const out = await build({ entryPoints: [fileURLToPath(new URL(path, import.meta.url))], bundle: true, format: 'esm', write: false, platform: 'node' })
  return import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'))
}

/** The test tree's float reference of the chain. */
export const loadReference = () => loadTestModule('../develop/reference.ts')

/** The retouch face drawn over sample1 for the agreement checks: landmarks made by our own fixture. */
export async function retouchFace() {
  const fixture = await loadTestModule('../mask/face-fixture.ts')
  return fixture.drawnFace({ cx: 0.55, cy: 0.35, w: 0.2 })
}

/**
 * In the page: every case drawn by a `Developer` whose photo texture's mipmap levels hold the case's
 * samples; gives the pixel read at the case's offset with the levels the uniforms chose.
 */
export async function drawTable({ cases, N, FACE_W }) {
  const fill = (w, h, rgb) => {
    const d = new Uint8ClampedArray(w * h * 4)
    for (let i = 0; i < w * h; i++) d.set([rgb[0], rgb[1], rgb[2], 255], i * 4)
    return d
  }
  const files = { photo: { w: N, h: N, data: fill(N, N, [0, 0, 0]) } }
  cases.forEach((k, i) => {
    const r = k.retouch
    if (!r) return
    const mask = new Uint8ClampedArray(128 * 2 * 4)
    for (let j = 0; j < 256; j++) mask.set(j % 128 < 64 ? [...r.maskLeft, 255] : [r.maskRight, 0, 0, 255], j * 4)
    files['mask' + i] = { w: 128, h: 2, data: mask }
  })
  const load = async (p) => {
    const f = files[p]
    if (!f) throw new Error('sem arquivo ' + p)
    return createImageBitmap(new ImageData(f.data, f.w, f.h))
  }
  const { Developer, uniformsFor } = window.__qxTest.develop
  const dev = new Developer(document.createElement('canvas'), load)
  await dev.load('photo')
  const gl = dev.gl
  const out = []
  for (const [i, k] of cases.entries()) {
    const r = k.retouch
    await dev.loadMask(r ? 'mask' + i : null)
    gl.bindTexture(gl.TEXTURE_2D, dev.texture)
    const blur = k.blur ?? k.src
    for (let level = 0, s = N; s >= 1; level++, s >>= 1) {
      const c = level === 0 || level === 1 ? k.src : level === 2 ? blur : !r ? blur : level === 3 ? r.face : r.coarse
      gl.texSubImage2D(gl.TEXTURE_2D, level, 0, 0, s, s, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(fill(s, s, c).buffer))
    }
    const px = Math.min(N - 1, Math.max(0, Math.round((0.5 + (k.du ?? 0)) * N - 0.5)))
    const py = Math.min(N - 1, Math.max(0, Math.round((0.5 + (k.dv ?? 0)) * N - 0.5)))
    dev.draw(k.settings, { faceW: r ? FACE_W : 0 })
    const u = uniformsFor(k.settings, N, N, { faceW: FACE_W, mask: true })
    const rgba = new Uint8Array(4)
    gl.readPixels(px, N - 1 - py, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, rgba)
    out.push({ rgb: [rgba[0], rgba[1], rgba[2]], du: (px + 0.5) / N - 0.5, dv: (py + 0.5) / N - 0.5, blurLod: u.u_blurLod, lod: u.u_lod })
  }
  dev.dispose()
  return out
}

/**
 * The cases whose drawn pixel is more than 1 from the native bytes or from the reference at the
 * pixel actually read (its centre is off the case's offset by under a pixel), and any case drawn
 * with other levels than the table's set-up asks for.
 */
export function tableMisses(got, reference, cases = CASES) {
  const far = []
  cases.forEach((k, i) => {
    const g = got[i]
    if (!g) return far.push(`${k.name}: not drawn`)
    if (g.blurLod !== 2 || g.lod !== 3) far.push(`${k.name}: levels ${g.blurLod} and ${g.lod}`)
    const s = reference.caseSamples(k)
    s.du = Math.fround(g.du)
    s.dv = Math.fround(g.dv)
    const predicted = reference.developPixel(reference.params(k.settings), s)
    const off = (want) => Math.max(...g.rgb.map((v, j) => Math.abs(v - want[j])))
    if (off(k.expect) > 1 || off(predicted) > 1) far.push(`${k.name}: ${g.rgb} vs native ${k.expect}, reference ${predicted}`)
  })
  return far
}

/** An uncompressed 8-bit RGB TIFF, little-endian, as the imaging tool writes it; null for anything else. */
export function readTiff(buf) {
  if (buf.toString('latin1', 0, 4) !== 'II*\0') return null
  const ifd = buf.readUInt32LE(4)
  const tags = new Map()
  for (let i = 0, n = buf.readUInt16LE(ifd); i < n; i++) {
    const e = ifd + 2 + i * 12
    const type = buf.readUInt16LE(e + 2), count = buf.readUInt32LE(e + 4)
    const size = type === 3 ? 2 : 4
    const at = count * size <= 4 ? e + 8 : buf.readUInt32LE(e + 8)
    const values = []
    for (let k = 0; k < count; k++) values.push(size === 2 ? buf.readUInt16LE(at + 2 * k) : buf.readUInt32LE(at + 4 * k))
    tags.set(buf.readUInt16LE(e), values)
  }
  if ((tags.get(259)?.[0] ?? 1) !== 1 || tags.get(277)?.[0] !== 3) return null
  const [w] = tags.get(256), [h] = tags.get(257)
  const data = Buffer.concat(tags.get(273).map((o, i) => buf.subarray(o, o + tags.get(279)[i])))
  return { w, h, data }
}

/**
 * In the page: `edit` drawn by a `Developer` on the cached `src` (with the mask at `maskPath` and
 * face width `faceW`), the buffer's RGBA rows bottom-up as base64.
 */
export async function drawPreview([src, edit, maskPath, faceW]) {
  const dev = new window.__qxTest.develop.Developer(document.createElement('canvas'))
  await dev.load(src)
  await dev.loadMask(maskPath)
  dev.draw(edit, { faceW })
  const gl = dev.gl
  const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight
  const px = new Uint8Array(w * h * 4)
  gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px)
  dev.dispose()
  let s = ''
  for (let i = 0; i < px.length; i += 0x8000) s += String.fromCharCode(...px.subarray(i, i + 0x8000))
  return { w, h, b64: btoa(s) }
}

/** Largest and mean channel difference between a bottom-up RGBA draw and the native RGB render. */
export function renderDifference(page, nat) {
  const rgba = Buffer.from(page.b64, 'base64')
  let max = 0, sum = 0
  for (let y = 0; y < nat.h; y++) {
    const row = (nat.h - 1 - y) * nat.w * 4
    for (let x = 0; x < nat.w; x++) for (let c = 0; c < 3; c++) {
      const d = Math.abs(rgba[row + x * 4 + c] - nat.data[(y * nat.w + x) * 3 + c])
      max = Math.max(max, d)
      sum += d
    }
  }
  return { max, mean: sum / (nat.w * nat.h * 3) }
}

/** The edits the agreement checks use, with their bounds. */
export const AGREE = {
  tonal: { exposure: 0.35, contrast: 15, temp: 20, vibrance: 30, highlights: -20, shadows: 25, vignette: -30 },
  straight: { angle: 10, exposure: 0.2, saturation: 10 },
  clarity: { clarity: 60, contrast: 10 },
  retouch: { skin: 80, eyeBags: 60, teeth: 50, eyes: 60 },
}
