// Checks the login screen's pictures in a built page (ui/dist): the 28 mosaic photographs,
// the maker's two logo images and the partner's two logo animations.
//   node scripts/check-assets.mjs DIST
import { readFileSync, readdirSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'

/** Width, height and whether a JPEG is progressive, from its frame header. */
export function jpegInfo(bytes) {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null
  let i = 2
  while (i + 9 < bytes.length) {
    if (bytes[i] !== 0xff) return null
    const marker = bytes[i + 1]
    const length = (bytes[i + 2] << 8) | bytes[i + 3]
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return {
        height: (bytes[i + 5] << 8) | bytes[i + 6],
        width: (bytes[i + 7] << 8) | bytes[i + 8],
        progressive: marker === 0xc2 || marker === 0xc6 || marker === 0xca || marker === 0xce,
      }
    }
    i += 2 + length
  }
  return null
}

export function pngSize(bytes) {
  const sig = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]
  if (!sig.every((b, k) => bytes[k] === b)) return null
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  return { width: v.getUint32(16), height: v.getUint32(20) }
}

export const CROP = { x0: 140, x1: 1776, y0: 588, y1: 1338 }

const hex = (c) => '#' + c.slice(0, 3).map((v) => Math.round(v * 255).toString(16).padStart(2, '0')).join('').toUpperCase()
const keyframes = (prop) => (prop?.a === 1 ? prop.k.map((f) => ({ t: f.t, s: f.s })) : [{ t: 0, s: prop?.k ?? [0, 0] }])

/** The points of a group's shapes, relative to the group's position. */
function groupPoints(items) {
  const pts = []
  for (const it of items) {
    if (it.ty === 'sh') for (const p of it.ks.k.v) pts.push(p)
    if (it.ty === 'el') {
      const [cx, cy] = it.p.k
      const [w, h] = it.s.k
      pts.push([cx - w / 2, cy - h / 2], [cx + w / 2, cy + h / 2])
    }
    if (it.ty === 'rc') {
      const [cx, cy] = it.p.k
      const [w, h] = it.s.k
      pts.push([cx - w / 2, cy - h / 2], [cx + w / 2, cy + h / 2])
    }
  }
  return pts
}

/** The faults of one logo animation document; empty when it meets the design. */
export function checkAnimation(doc, letterFill) {
  const faults = []
  const want = (ok, text) => { if (!ok) faults.push(text) }
  want(doc.v === '5.5.2', `version ${doc.v}`)
  want(doc.fr === 30 && doc.ip === 0 && doc.op === 90, `timing ${doc.fr} fps, frames ${doc.ip} to ${doc.op}`)
  want(doc.w === 1920 && doc.h === 1920, `canvas ${doc.w}x${doc.h}`)
  want(doc.ddd === 0 && Array.isArray(doc.assets) && doc.assets.length === 0, 'not 2D without embedded images')
  want(Array.isArray(doc.layers) && doc.layers.length === 1 && doc.layers[0].ty === 4, 'not exactly one shape layer')
  if (faults.length) return faults
  const groups = doc.layers[0].shapes.filter((g) => g.ty === 'gr')
  const fillOf = (g) => g.it.find((i) => i.ty === 'fl')
  const letters = groups.filter((g) => fillOf(g) && hex(fillOf(g).c.k) === letterFill)
  const accents = groups.filter((g) => fillOf(g) && hex(fillOf(g).c.k) === '#FFFFFF')
  want(letters.length > 0, `no letters filled ${letterFill}`)
  want(accents.length === 1, `${accents.length} white accent shapes`)
  want(letters.length + accents.length === groups.length, 'shapes of other colours')
  for (const g of letters) {
    const p = keyframes(g.it.find((i) => i.ty === 'tr')?.p)
    const moves = p.length >= 2 && p.some((f) => f.s[0] !== p[0].s[0] || f.s[1] !== p[0].s[1])
    want(moves && p[0].t >= 0 && p.at(-1).t <= 65, `${g.nm} does not move into place between frames 0 and 65`)
  }
  for (const g of groups) {
    const tr = g.it.find((i) => i.ty === 'tr')
    const layerPos = doc.layers[0].ks.p.k
    for (const f of keyframes(tr?.p)) {
      for (const [x, y] of groupPoints(g.it)) {
        const ax = x + f.s[0] + layerPos[0]
        const ay = y + f.s[1] + layerPos[1]
        if (ax < CROP.x0 || ax > CROP.x1 || ay < CROP.y0 || ay > CROP.y1) {
          faults.push(`${g.nm} leaves the visible crop at frame ${f.t} (${ax}, ${ay})`)
          return faults
        }
      }
    }
  }
  return faults
}

/** Every fault of the built page's login pictures. */
export async function checkDist(dist) {
  const dir = join(dist, 'assets')
  const files = readdirSync(dir)
  const faults = []
  const photos = files.filter((f) => /^\d\d-[\w-]+\.jpg$/.test(f))
  const numbers = photos.map((f) => f.slice(0, 2)).sort()
  const expected = Array.from({ length: 28 }, (_, i) => String(i + 1).padStart(2, '0'))
  if (numbers.join() !== expected.join()) faults.push(`photographs ${numbers.join(' ')}, not 01 to 28`)
  for (const f of photos) {
    const info = jpegInfo(readFileSync(join(dir, f)))
    if (!info || info.width !== 400 || info.height !== 500 || !info.progressive) {
      faults.push(`${f}: ${info ? `${info.width}x${info.height}${info.progressive ? '' : ' baseline'}` : 'not a JPEG'}`)
    }
  }
  for (const [stem, w, h] of [['vorn_logodark', 1981, 584], ['vorn_logolight', 1068, 315]]) {
    const f = files.find((n) => n.startsWith(stem + '-') && n.endsWith('.png'))
    const size = f && pngSize(readFileSync(join(dir, f)))
    if (!size || size.width !== w || size.height !== h) faults.push(`${stem}: ${size ? `${size.width}x${size.height}` : 'missing'}, not ${w}x${h}`)
  }
  for (const [stem, fill] of [['movela_logo.lottie', '#E8833A'], ['movela_logo_dark.lottie', '#F2EDE4']]) {
    const f = files.find((n) => n.startsWith(stem + '-') && n.endsWith('.js'))
    if (!f) { faults.push(`${stem}: missing`); continue }
    const mod = await import(pathToFileURL(join(dir, f)).href)
    for (const fault of checkAnimation(mod.default, fill)) faults.push(`${stem}: ${fault}`)
  }
  return faults
}

if (import.meta.url === pathToFileURL(resolve(process.argv[1] ?? '')).href) {
  const dist = process.argv[2]
  if (!dist) {
    console.error('usage: node scripts/check-assets.mjs DIST')
    process.exit(2)
  }
  const faults = await checkDist(dist)
  for (const f of faults) console.error('check-assets: ' + f)
  if (faults.length === 0) console.log('check-assets: the login pictures are in order')
  process.exit(faults.length ? 1 : 0)
}
