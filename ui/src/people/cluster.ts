import type { Face, Photo } from '../types'
import { distanceBelow, validDescriptor } from '../cull/classify'

export interface Person {
  centroid: number[]
  n: number
  photos: Set<string>
  sample: { photo: Photo; face: Face }
  id: string
}

/** A face joins a person below this distance. */
export const JOIN_LIMIT = 0.5
/** Faces narrower than this share of the image are too small to recognise. */
export const MIN_PERSON_FACE = 0.04

interface Building {
  centroid: Float64Array
  n: number
  photos: Set<string>
  sample?: { photo: Photo; face: Face }
}

/**
 * Groups the album's faces into people in one pass: each face joins the nearest
 * person below JOIN_LIMIT (the first created on ties) or starts a new one.
 * Only people seen in two photos or more are returned, most photos first.
 */
export function clusterFaces(photos: readonly Photo[]): Person[] {
  const people: Building[] = []
  for (const photo of photos) {
    const faces = Array.isArray(photo.faces) ? photo.faces : []
    for (const face of faces) {
      if (!face || !(face.w >= MIN_PERSON_FACE) || !validDescriptor(face.descriptor)) continue
      const d = face.descriptor
      let best: Building | undefined
      let bestD = JOIN_LIMIT
      for (const p of people) {
        const dist = distanceBelow(d, p.centroid, bestD * bestD)
        if (dist < bestD) {
          best = p
          bestD = dist
        }
      }
      if (!best) {
        best = { centroid: Float64Array.from(d), n: 0, photos: new Set() }
        people.push(best)
      }
      best.n++
      const c = best.centroid
      for (let i = 0; i < c.length; i++) c[i] += (d[i] - c[i]) / best.n
      best.photos.add(photo.id)
      if (!best.sample || face.w > best.sample.face.w) best.sample = { photo, face }
    }
  }
  return people
    .filter((p) => p.photos.size >= 2)
    .sort((a, b) => b.photos.size - a.photos.size)
    .map((p, i) => ({
      centroid: Array.from(p.centroid),
      n: p.n,
      photos: p.photos,
      sample: p.sample as { photo: Photo; face: Face },
      id: 'p' + i,
    }))
}
