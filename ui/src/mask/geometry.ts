// What a retouch mask is made of, as data: which faces count, the mask's size, and per face
// the regions to paint. The drawing itself lives in build.ts.
import type { Face, Photo } from '../types'

/** The mask's long side in pixels. */
export const EDGE = 768
/** Narrower faces are too small to retouch. */
export const MIN_FACE_W = 0.03
/** 68 points as (x, y) pairs. */
export const LANDMARK_NUMBERS = 136
/** The softening base before any face raises it. */
export const BASE_SOFTNESS = 4

export interface Pt {
  x: number
  y: number
}

export interface MaskSize {
  w: number
  h: number
}

/** One face's regions in mask pixels. */
export interface FaceGeometry {
  /** White on the skin layer: the jaw line and the raised brow line. */
  skin: Pt[]
  /** Black on the skin layer: both eyes and the lips, enlarged. */
  skinCuts: Pt[][]
  /** Black open lines on the skin layer along the brows, with round caps. */
  brows: Pt[][]
  browWidth: number
  /** White on the under-eye layer, one polygon per eye. */
  underEye: Pt[][]
  /** White on the teeth layer: the mouth opening. */
  teeth: Pt[]
  /** White on the eyes layer. */
  eyes: Pt[][]
  /** This face's claim on the softening base: a third of its first eye's width in pixels. */
  softness: number
}

export interface SoftenFactors {
  skin: number
  underEye: number
  teeth: number
  eyes: number
}

export interface MaskPlan {
  size: MaskSize
  faces: FaceGeometry[]
  factors: SoftenFactors
}

function hasPoints(f: Face): boolean {
  return Array.isArray(f.landmarks) && f.landmarks.length === LANDMARK_NUMBERS
}

/** Faces a mask is drawn from, in list order. */
export function usableFaces(photo: Pick<Photo, 'faces'>): Face[] {
  return (photo.faces ?? []).filter((f) => hasPoints(f) && f.w >= MIN_FACE_W)
}

/** At least one face is wide enough to retouch, landmarks or not. */
export function hasLargeFace(photo: Pick<Photo, 'faces'>): boolean {
  return (photo.faces ?? []).some((f) => f.w >= MIN_FACE_W)
}

/** At least one face carries its 68 points. */
export function hasLandmarks(photo: Pick<Photo, 'faces'>): boolean {
  return (photo.faces ?? []).some(hasPoints)
}

/** 768 on the long side, the photo's aspect; an unknown size counts as 3:2. */
export function maskSize(photo: Pick<Photo, 'width' | 'height'>): MaskSize {
  const r = (photo.width || 3) / (photo.height || 2)
  return r >= 1 ? { w: EDGE, h: Math.round(EDGE / r) } : { w: Math.round(EDGE * r), h: EDGE }
}

export const add = (a: Pt, b: Pt): Pt => ({ x: a.x + b.x, y: a.y + b.y })
export const sub = (a: Pt, b: Pt): Pt => ({ x: a.x - b.x, y: a.y - b.y })
export const mul = (a: Pt, k: number): Pt => ({ x: a.x * k, y: a.y * k })
export const dot = (a: Pt, b: Pt): number => a.x * b.x + a.y * b.y
export const len = (a: Pt): number => Math.hypot(a.x, a.y)

/** The unit vector of v; the zero vector for a zero-length one. */
export function unit(v: Pt): Pt {
  const l = len(v)
  return l > 0 ? { x: v.x / l, y: v.y / l } : { x: 0, y: 0 }
}

/** Every point moved to m + (p − m)·f, m the mean of the points. */
export function scaleAbout(points: readonly Pt[], f: number): Pt[] {
  const m = mul(points.reduce(add, { x: 0, y: 0 }), 1 / points.length)
  return points.map((p) => add(m, mul(sub(p, m), f)))
}

/** F of an eye's lower lid from corner q to corner d: across the lid, away from the brows. */
export function awayFromBrows(q: Pt, d: Pt, up: Pt): Pt {
  const h = unit(sub(d, q))
  const f = { x: -h.y, y: h.x }
  return dot(f, up) > 0 ? mul(f, -1) : f
}

function range(points: readonly Pt[], from: number, to: number): Pt[] {
  return points.slice(from, to + 1)
}

/** One face's regions; the geometry runs on the fractions as they are, pixels only at the end. */
export function faceGeometry(face: Face, size: MaskSize): FaceGeometry {
  const lm = face.landmarks as number[]
  const P: Pt[] = []
  for (let k = 0; k < 68; k++) P.push({ x: lm[2 * k], y: lm[2 * k + 1] })

  const up = unit(sub(P[27], P[8]))
  const B = len(sub(P[27], P[8]))
  const raisedBrows = range(P, 17, 26).reverse().map((p) => add(p, mul(up, 0.38 * B)))
  const U = len(sub(P[39], P[36]))

  const underEye = ([[36, 41, 40, 39], [42, 47, 46, 45]] as const).map(([q, Y, J, D]) => {
    const F = awayFromBrows(P[q], P[D], up)
    const R = len(sub(P[D], P[q]))
    const lid = [P[q], P[Y], P[J], P[D]].map((p) => add(p, mul(F, 0.12 * R)))
    return [...lid, add(P[D], mul(F, 0.45 * R)), add(P[J], mul(F, 0.62 * R)),
      add(P[Y], mul(F, 0.62 * R)), add(P[q], mul(F, 0.45 * R))]
  })

  const px = (pts: readonly Pt[]): Pt[] => pts.map((p) => ({ x: p.x * size.w, y: p.y * size.h }))
  return {
    skin: px([...range(P, 0, 16), ...raisedBrows]),
    skinCuts: [scaleAbout(range(P, 36, 41), 1.9), scaleAbout(range(P, 42, 47), 1.9),
      scaleAbout(range(P, 48, 59), 1.2)].map(px),
    brows: [range(P, 17, 21), range(P, 22, 26)].map(px),
    browWidth: U * size.w * 0.45,
    underEye: underEye.map(px),
    teeth: px(range(P, 60, 67)),
    eyes: [scaleAbout(range(P, 36, 41), 1.15), scaleAbout(range(P, 42, 47), 1.15)].map(px),
    softness: U * size.w * 0.35,
  }
}

/** The reduction of each layer, from the softening base c. */
export function softenFactors(c: number): SoftenFactors {
  return { skin: 0.8 * c, underEye: 0.6 * c, teeth: 0.15 * c, eyes: 0.12 * c }
}

/** The size a layer is reduced to; factors below 1 only redraw it at its own size. */
export function reducedSize(w: number, h: number, factor: number): MaskSize {
  const f = Math.max(1, factor)
  return { w: Math.max(1, Math.round(w / f)), h: Math.max(1, Math.round(h / f)) }
}

/** Everything a mask is drawn from, or null when the photo has no usable face. */
export function maskPlan(photo: Pick<Photo, 'faces' | 'width' | 'height'>): MaskPlan | null {
  const usable = usableFaces(photo)
  if (usable.length === 0) return null
  const size = maskSize(photo)
  const faces = usable.map((f) => faceGeometry(f, size))
  const c = faces.reduce((m, f) => Math.max(m, f.softness), BASE_SOFTNESS)
  return { size, faces, factors: softenFactors(c) }
}
