// A drawn 68-point face: upright, one face-width unit across, placed and sized in image fractions.
import type { Face } from '../../src/types'

type P = [number, number]

function localPoints(): P[] {
  const p: P[] = []
  for (let k = 0; k <= 16; k++) {
    const a = (Math.PI * k) / 16
    p.push([-0.5 * Math.cos(a), -0.1 + 0.65 * Math.sin(a)])
  }
  for (let k = 0; k < 5; k++) p.push([-0.4 + 0.075 * k, -0.3])
  for (let k = 0; k < 5; k++) p.push([0.1 + 0.075 * k, -0.3])
  p.push([0, -0.2], [0, -0.1], [0, 0], [0, 0.1])
  for (let k = 0; k < 5; k++) p.push([-0.1 + 0.05 * k, 0.15])
  p.push([-0.35, -0.15], [-0.3, -0.18], [-0.2, -0.18], [-0.15, -0.15], [-0.2, -0.12], [-0.3, -0.12])
  p.push([0.15, -0.15], [0.2, -0.18], [0.3, -0.18], [0.35, -0.15], [0.3, -0.12], [0.2, -0.12])
  for (let k = 0; k < 12; k++) {
    const a = Math.PI + (2 * Math.PI * k) / 12
    p.push([0.18 * Math.cos(a), 0.3 + 0.07 * Math.sin(a)])
  }
  for (let k = 0; k < 8; k++) {
    const a = Math.PI + (2 * Math.PI * k) / 8
    p.push([0.1 * Math.cos(a), 0.3 + 0.03 * Math.sin(a)])
  }
  return p
}

export interface Placement {
  cx: number
  cy: number
  /** Face width as a fraction of the image width. */
  w: number
  /** Turn about the face's centre, degrees. */
  turn?: number
}

export function drawnLandmarks({ cx, cy, w, turn = 0 }: Placement): number[] {
  const t = (turn * Math.PI) / 180
  const c = Math.cos(t)
  const s = Math.sin(t)
  return localPoints().flatMap(([x, y]) => [cx + (x * c - y * s) * w, cy + (x * s + y * c) * w])
}

export function drawnFace(place: Placement, extra: Partial<Face> = {}): Face {
  return {
    x: place.cx - place.w / 2, y: place.cy - place.w / 2, w: place.w, h: place.w,
    score: 0.9, leftEar: 0.3, rightEar: 0.3, sharpness: 100, descriptor: [],
    landmarks: drawnLandmarks(place), ...extra,
  }
}
