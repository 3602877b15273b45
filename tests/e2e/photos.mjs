// Photo folders made for the window journeys: drawn scenes written as JPEG by cjpeg (bursts of
// shifted frames, a blurred copy, over- and under-exposed frames, a RAW+JPEG pair, a truncated file)
// and resized copies of existing JPEGs.
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

export const W = 960
export const H = 640

/** A seeded scene of hard-edged discs and bars on a gradient, moved `dx` pixels to the right. */
export function scene(seed, dx = 0, w = W, h = H) {
  let s = seed * 7919 + 17
  const rnd = () => ((s = (s * 1103515245 + 12345) >>> 0) / 2 ** 32)
  const base = [rnd() * 255, rnd() * 255, rnd() * 255]
  const shapes = Array.from({ length: 14 }, () => ({
    disc: rnd() < 0.6, x: rnd() * w, y: rnd() * h, r: 20 + rnd() * 90, c: [rnd() * 255, rnd() * 255, rnd() * 255],
  }))
  const px = new Uint8Array(w * h * 3)
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 3
      let c = [base[0] * (0.5 + 0.5 * y / h), base[1] * (0.5 + 0.5 * x / w), base[2] * 0.8]
      const sx = x - dx
      for (const o of shapes) {
        const inside = o.disc ? (sx - o.x) ** 2 + (y - o.y) ** 2 < o.r * o.r : Math.abs(sx - o.x) < o.r && Math.abs(y - o.y) < o.r / 4
        if (inside) c = o.c
      }
      // a fine checker pattern gives the focus measure something to find
      const fine = ((sx >> 2) + (y >> 2)) & 1 ? 18 : -18
      for (let k = 0; k < 3; k++) px[i + k] = Math.max(0, Math.min(255, c[k] + fine))
    }
  }
  return { px, w, h }
}

/** A box blur of radius `r`, run three times (close to a Gaussian). */
export function blurred({ px, w, h }, r) {
  let src = px
  for (let pass = 0; pass < 3; pass++) {
    const tmp = new Uint8Array(src.length)
    const out = new Uint8Array(src.length)
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        for (let k = 0; k < 3; k++) {
          let sum = 0
          for (let d = -r; d <= r; d++) sum += src[(y * w + Math.min(w - 1, Math.max(0, x + d))) * 3 + k]
          tmp[(y * w + x) * 3 + k] = sum / (2 * r + 1)
        }
      }
    }
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        for (let k = 0; k < 3; k++) {
          let sum = 0
          for (let d = -r; d <= r; d++) sum += tmp[(Math.min(h - 1, Math.max(0, y + d)) * w + x) * 3 + k]
          out[(y * w + x) * 3 + k] = sum / (2 * r + 1)
        }
      }
    }
    src = out
  }
  return { px: src, w, h }
}

/** Every channel times `gain`, clipped. */
export const exposed = ({ px, w, h }, gain) => ({ px: px.map((v) => Math.min(255, v * gain)), w, h })

export function jpegBytes({ px, w, h }, quality = 90) {
  const ppm = Buffer.concat([Buffer.from(`P6\n${w} ${h}\n255\n`), Buffer.from(px)])
  return execFileSync('cjpeg', ['-quality', String(quality)], { input: ppm, maxBuffer: 64 << 20 })
}

/** A copy of a JPEG at 1/2, 1/4 or 1/8 of its size. */
export function scaledJpeg(from, to, scale = '1/2') {
  const ppm = execFileSync('djpeg', ['-scale', scale, '-pnm', from], { maxBuffer: 256 << 20 })
  writeFileSync(to, execFileSync('cjpeg', ['-quality', '92'], { input: ppm, maxBuffer: 256 << 20 }))
}

/**
 * A shoot of 12 files in `dir`: IMG_0001-0005 a burst, 0006 sharp and 0007 its blurred copy, 0008
 * plain, 0009 over- and 0010 under-exposed, IMG_0011.jpg with a dummy IMG_0011.CR2, and IMG_0012.jpg
 * cut inside its headers. Returns the count of photos and the names by role.
 */
export function makeShoot(dir) {
  mkdirSync(dir, { recursive: true })
  const put = (name, img) => writeFileSync(join(dir, name), jpegBytes(img))
  for (let i = 0; i < 5; i++) put(`IMG_000${i + 1}.jpg`, scene(1, i * 3))
  const sharp = scene(2)
  put('IMG_0006.jpg', sharp)
  put('IMG_0007.jpg', blurred(sharp, 6))
  put('IMG_0008.jpg', scene(3))
  put('IMG_0009.jpg', exposed(scene(4), 3.2))
  put('IMG_0010.jpg', exposed(scene(5), 0.12))
  put('IMG_0011.jpg', scene(6))
  writeFileSync(join(dir, 'IMG_0011.CR2'), Buffer.from('II*\0 not really a raw file'))
  writeFileSync(join(dir, 'IMG_0012.jpg'), jpegBytes(scene(7)).subarray(0, 200))
  return { count: 12, truncated: 'IMG_0012.jpg', pair: 'IMG_0011' }
}
