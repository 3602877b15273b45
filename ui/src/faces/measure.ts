// The arithmetic on the detector's answers and the face sharpness, shared by the page and the face
// workers; nothing here touches the document, so Node tests it and a worker runs it.
import type { Face } from '../types'

export const MAX_FACES = 8
export const SCORE_THRESHOLD = 0.45
export const INPUT_PRECISE = 608
export const INPUT_NORMAL = 416
export const SHARP_SIZE = 160
export const HISTOGRAM_BINS = 64
export const HISTOGRAM_SIDE = 320
export const MODELS_URL = '/models'
/** Every failure of the model load starts with this, so that the face phase knows it as one. */
export const MODEL_FAILURE = 'face model load failed: '

export interface Point {
  x: number
  y: number
}

/** A box in pixels of the preview. */
export interface PixelBox {
  x: number
  y: number
  width: number
  height: number
}

/** What the detector answers for one face, as far as we read it. */
export interface RawDetection {
  detection: { box: PixelBox; score: number }
  landmarks: { positions: readonly Point[] }
  descriptor: ArrayLike<number>
}

export function round(v: number, decimals: number): number {
  const f = 10 ** decimals
  return Math.round(v * f) / f
}

const dist = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y)

/** Eye openness of the six eye points: corner, two upper-lid points, corner, two lower-lid points. */
export function eyeAspect(p: readonly Point[]): number {
  const across = 2 * dist(p[0], p[3])
  return (dist(p[1], p[5]) + dist(p[2], p[4])) / (across === 0 ? 1 : across)
}

/** Grey values (0..255) of RGBA bytes. */
export function greyOf(rgba: ArrayLike<number>): Float64Array {
  const n = rgba.length >> 2
  const grey = new Float64Array(n)
  for (let i = 0; i < n; i++) grey[i] = 0.299 * rgba[4 * i] + 0.587 * rgba[4 * i + 1] + 0.114 * rgba[4 * i + 2]
  return grey
}

/** Population variance of the 4-neighbour Laplacian over the inner pixels (border excluded). */
export function laplacianVariance(grey: ArrayLike<number>, w: number, h: number): number {
  let sum = 0
  let sq = 0
  let n = 0
  for (let y = 1; y < h - 1; y++) {
    for (let x = 1; x < w - 1; x++) {
      const i = y * w + x
      const l = grey[i - 1] + grey[i + 1] + grey[i - w] + grey[i + w] - 4 * grey[i]
      sum += l
      sq += l * l
      n++
    }
  }
  if (n === 0) return 0
  const mean = sum / n
  return sq / n - mean * mean
}

export interface Histogram {
  r: number[]
  g: number[]
  b: number[]
}

/** 64 bins per channel, each divided by the largest bin of all three channels. */
export function histogramBins(rgba: ArrayLike<number>): Histogram {
  const bins = [0, 1, 2].map(() => new Array<number>(HISTOGRAM_BINS).fill(0))
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    bins[0][rgba[i] >> 2]++
    bins[1][rgba[i + 1] >> 2]++
    bins[2][rgba[i + 2] >> 2]++
  }
  const top = Math.max(...bins[0], ...bins[1], ...bins[2]) || 1
  const [r, g, b] = bins.map((c) => c.map((v) => v / top))
  return { r, g, b }
}

function allFinite(f: Face): boolean {
  return [f.x, f.y, f.w, f.h, f.score, f.leftEar, f.rightEar, f.sharpness, ...f.descriptor, ...(f.landmarks ?? [])]
    .every(Number.isFinite)
}

/**
 * The stored faces of a preview of W x H pixels: largest box first, at most 8, numbers rounded.
 * A face with a non-finite number is left out: JSON cannot carry it and it would fail the batch.
 */
export function toFaces(
  detections: readonly RawDetection[], W: number, H: number, sharpnessOf: (box: PixelBox) => number,
): Face[] {
  const area = (d: RawDetection) => d.detection.box.width * d.detection.box.height
  const faces: Face[] = []
  for (const d of [...detections].sort((a, b) => area(b) - area(a)).slice(0, MAX_FACES)) {
    const { box, score } = d.detection
    const pts = d.landmarks.positions
    const landmarks: number[] = []
    for (const p of pts) landmarks.push(round(p.x / W, 4), round(p.y / H, 4))
    const face: Face = {
      x: box.x / W,
      y: box.y / H,
      w: box.width / W,
      h: box.height / H,
      score: round(score, 3),
      leftEar: round(eyeAspect(pts.slice(36, 42)), 4),
      rightEar: round(eyeAspect(pts.slice(42, 48)), 4),
      sharpness: round(sharpnessOf(box), 2),
      descriptor: Array.from(d.descriptor, (v) => round(v, 4)),
      landmarks,
    }
    if (allFinite(face)) faces.push(face)
  }
  return faces
}

type Surface = OffscreenCanvas | HTMLCanvasElement
type Context2D = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D

/** A canvas of w x h: an OffscreenCanvas where there is one (always in a worker), else the document's. */
export function surface(w: number, h: number): Surface {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(w, h)
  const c = document.createElement('canvas')
  c.width = w
  c.height = h
  return c
}

export function context2d(c: Surface): Context2D {
  const ctx = c.getContext('2d', { willReadFrequently: true }) as Context2D | null
  if (!ctx) throw new Error('no 2d canvas')
  ctx.imageSmoothingEnabled = true
  return ctx
}

/** Laplacian variance of a box of the image, drawn to 160 x 160; what lies beyond the image stays black. */
export function faceSharpness(image: CanvasImageSource | OffscreenCanvas, box: PixelBox): number {
  const ctx = context2d(surface(SHARP_SIZE, SHARP_SIZE))
  ctx.drawImage(image as CanvasImageSource, box.x, box.y, box.width, box.height, 0, 0, SHARP_SIZE, SHARP_SIZE)
  const { data } = ctx.getImageData(0, 0, SHARP_SIZE, SHARP_SIZE)
  return laplacianVariance(greyOf(data), SHARP_SIZE, SHARP_SIZE)
}
