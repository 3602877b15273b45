// Draws a photo's retouch mask: four grey layers painted from the face geometry, softened by a
// reduction and an enlargement, packed into one RGBA image twice as wide and encoded as PNG.
import type { Photo } from '../types'
import { maskPlan, reducedSize, type FaceGeometry, type MaskSize, type Pt } from './geometry'

const WHITE = '#fff'
const BLACK = '#000'

function canvas(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement('canvas')
  c.width = w
  c.height = h
  return c
}

function context(c: HTMLCanvasElement, read = false): CanvasRenderingContext2D {
  const ctx = c.getContext('2d', read ? { willReadFrequently: true } : undefined)
  if (!ctx) throw new Error('canvas 2D indisponível')
  ctx.imageSmoothingEnabled = true
  ctx.imageSmoothingQuality = 'high'
  return ctx
}

function layer(size: MaskSize): CanvasRenderingContext2D {
  const ctx = context(canvas(size.w, size.h))
  ctx.fillStyle = BLACK
  ctx.fillRect(0, 0, size.w, size.h)
  return ctx
}

function trace(ctx: CanvasRenderingContext2D, pts: readonly Pt[]): void {
  ctx.beginPath()
  pts.forEach((p, i) => (i === 0 ? ctx.moveTo(p.x, p.y) : ctx.lineTo(p.x, p.y)))
}

function fill(ctx: CanvasRenderingContext2D, pts: readonly Pt[], colour: string): void {
  trace(ctx, pts)
  ctx.closePath()
  ctx.fillStyle = colour
  ctx.fill('nonzero')
}

function stroke(ctx: CanvasRenderingContext2D, pts: readonly Pt[], width: number): void {
  trace(ctx, pts)
  ctx.strokeStyle = BLACK
  ctx.lineWidth = width
  ctx.lineCap = 'round'
  ctx.stroke()
}

interface Layers {
  skin: CanvasRenderingContext2D
  underEye: CanvasRenderingContext2D
  teeth: CanvasRenderingContext2D
  eyes: CanvasRenderingContext2D
}

// One face in the order of its regions, so that a later face's skin covers an earlier face's cut-outs.
function drawFace(l: Layers, g: FaceGeometry): void {
  fill(l.skin, g.skin, WHITE)
  for (const cut of g.skinCuts) fill(l.skin, cut, BLACK)
  for (const brow of g.brows) stroke(l.skin, brow, g.browWidth)
  for (const lid of g.underEye) fill(l.underEye, lid, WHITE)
  fill(l.teeth, g.teeth, WHITE)
  for (const eye of g.eyes) fill(l.eyes, eye, WHITE)
}

/** The layer reduced by the factor (at least 1) and enlarged back, as RGBA pixels. */
export function soften(layerCanvas: HTMLCanvasElement, factor: number): Uint8ClampedArray {
  const { width: w, height: h } = layerCanvas
  const small = reducedSize(w, h, factor)
  const reduced = canvas(small.w, small.h)
  context(reduced).drawImage(layerCanvas, 0, 0, small.w, small.h)
  const out = context(canvas(w, h), true)
  out.drawImage(reduced, 0, 0, w, h)
  return out.getImageData(0, 0, w, h).data
}

/** The four layers' red channels side by side: skin, under-eye, teeth left; eyes right. */
export function packMask(
  size: MaskSize, skin: ArrayLike<number>, underEye: ArrayLike<number>, teeth: ArrayLike<number>, eyes: ArrayLike<number>,
): Uint8ClampedArray<ArrayBuffer> {
  const { w, h } = size
  const out = new Uint8ClampedArray(2 * w * h * 4)
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4
      const l = (y * 2 * w + x) * 4
      const r = l + w * 4
      out[l] = skin[i]
      out[l + 1] = underEye[i]
      out[l + 2] = teeth[i]
      out[l + 3] = 255
      out[r] = eyes[i]
      out[r + 3] = 255
    }
  }
  return out
}

async function encodePng(c: HTMLCanvasElement): Promise<Uint8Array> {
  const blob = await new Promise<Blob | null>((resolve) => c.toBlob(resolve, 'image/png'))
  if (!blob) throw new Error('não foi possível codificar a máscara')
  return new Uint8Array(await blob.arrayBuffer())
}

/** The photo's mask as PNG bytes, or null when it has no usable face. */
export async function buildMask(photo: Pick<Photo, 'faces' | 'width' | 'height'>): Promise<Uint8Array | null> {
  const plan = maskPlan(photo)
  if (!plan) return null
  const { size, factors } = plan
  const l: Layers = { skin: layer(size), underEye: layer(size), teeth: layer(size), eyes: layer(size) }
  for (const g of plan.faces) drawFace(l, g)

  const packed = packMask(size,
    soften(l.skin.canvas, factors.skin), soften(l.underEye.canvas, factors.underEye),
    soften(l.teeth.canvas, factors.teeth), soften(l.eyes.canvas, factors.eyes))
  const out = canvas(2 * size.w, size.h)
  context(out).putImageData(new ImageData(packed, 2 * size.w, size.h), 0, 0)
  return encodePng(out)
}
