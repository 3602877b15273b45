// The generated 5,000-photo album the page benchmarks share: bursts of
// near-identical frames with three faces each, drawn from 120 people.
import type { Album, Face, Photo } from '../src/types'

export const PHOTOS = 5000
export const FACES = 3
export const PEOPLE = 120
const DIM = 128

function rng(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed)
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}
const rand = rng(42)
const gauss = () => Math.sqrt(-2 * Math.log(1 - rand())) * Math.cos(2 * Math.PI * rand())
const round4 = (v: number) => Math.round(v * 1e4) / 1e4

// People about 0.8 apart, their faces about 0.15 from their own centre, as real descriptors are.
const bases = Array.from({ length: PEOPLE }, () => Array.from({ length: DIM }, () => 0.05 * gauss()))

// A burst of frames shows a few people; the next burst may show others.
let present: number[] = [0]

function makeFace(): Face {
  const person = bases[present[Math.floor(rand() * present.length)]]
  return {
    x: rand() * 0.6, y: rand() * 0.6, w: 0.03 + rand() * 0.25, h: 0.05 + rand() * 0.3,
    score: 0.4 + rand() * 0.6, leftEar: 0.1 + rand() * 0.25, rightEar: 0.1 + rand() * 0.25,
    sharpness: round4(20 + rand() * 300),
    descriptor: person.map((v) => round4(v + 0.013 * gauss())),
    landmarks: [],
  }
}

function hex16(hi: number, lo: number): string {
  return (hi >>> 0).toString(16).padStart(8, '0') + (lo >>> 0).toString(16).padStart(8, '0')
}

export interface AlbumOptions {
  /** The cached thumbnail of photo i, or null for none. */
  thumb?: (i: number) => string | null
}

/** The same album on every call in a fresh process: the generator is seeded. */
export function makeAlbum(o: AlbumOptions = {}): Album {
  const photos: Photo[] = []
  let t = 1_700_000_000_000
  let hi = 0
  let lo = 0
  for (let i = 0; i < PHOTOS; i++) {
    // Bursts of near-identical frames a second or two apart, then a pause.
    if (rand() < 0.3) {
      t += 60_000 + Math.floor(rand() * 600_000)
      hi = Math.floor(rand() * 2 ** 32)
      lo = Math.floor(rand() * 2 ** 32)
      present = Array.from({ length: 1 + Math.floor(rand() * 4) }, () => Math.floor(rand() * PEOPLE))
    }
    else { t += 1000 + Math.floor(rand() * 2000); lo ^= 1 << Math.floor(rand() * 32) }
    const relPath = `DCIM/${100 + Math.floor(i / 1000)}/IMG_${String(i).padStart(5, '0')}.JPG`
    photos.push({
      id: i.toString(16).padStart(16, '0'), name: relPath.split('/').pop()!, relPath,
      path: '/shoot/' + relPath, ext: 'jpg', isRaw: false, pairPath: null, size: 8_000_000, mtime: t,
      width: 6000, height: 4000, capturedAt: t, exif: null, thumb: o.thumb?.(i) ?? null, preview: null,
      metrics: {
        sharpness: 5 + rand() * 400, sharpnessGlobal: 50, brightness: 0.2 + rand() * 0.6, contrast: 0.2,
        highlights: rand() * 0.05, shadows: rand() * 0.2, hash: hex16(hi, lo),
      },
      faces: Array.from({ length: FACES }, makeFace),
      user: { rating: null, pick: null, color: null },
      edit: null, editedThumb: null, mask: null, error: null,
    })
  }
  return { id: 'bench', name: 'bench', path: '/shoot', photoCount: PHOTOS, createdAt: 0, updatedAt: 0,
    analyzedAt: null, analysisMs: null, cover: null, photos, cull: null }
}
