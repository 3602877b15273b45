import type { Face, Photo } from '../types'
import { DESCRIPTOR_LENGTH, readDescriptor, squaresBelow } from '../util/descriptor'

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
  /** The face whose search already measured this person. */
  seenBy: number
}

// Sums of squares that round to the same distance as the best so far lie
// within a few ulps of its own sum: the search bound leaves room for them so
// that exact ties still reach the comparison below.
const TIE_ROOM = 1 + 1e-12

/**
 * The person nearest to `d` below JOIN_LIMIT, the first created on ties, or -1.
 * The candidates in `first` are measured first; the answer is the same as a
 * plain scan in creation order.
 */
function nearest(d: number[], people: Building[], first: readonly number[], faceNo: number): number {
  let best = -1
  let bestD = JOIN_LIMIT
  const consider = (j: number) => {
    people[j].seenBy = faceNo
    const dist = Math.sqrt(squaresBelow(d, people[j].centroid, bestD * bestD * TIE_ROOM))
    if (dist < bestD || (dist === bestD && best >= 0 && j < best)) {
      best = j
      bestD = dist
    }
  }
  for (const j of first) consider(j)
  for (let j = 0; j < people.length; j++) if (people[j].seenBy !== faceNo) consider(j)
  return best
}

/**
 * Groups the album's faces into people in one pass: each face joins the nearest
 * person below JOIN_LIMIT (the first created on ties) or starts a new one.
 * Only people seen in two photos or more are returned, most photos first.
 */
export function clusterFaces(photos: readonly Photo[]): Person[] {
  const people: Building[] = []
  // People of the previous photo: shoots run in bursts, so they are tried first
  // and usually tighten the search bound at once.
  let recent: number[] = []
  let faceNo = 0
  // A plain list like the descriptors themselves, so that the distance loop, shared with the
  // culling decisions' key-person matching, always compares a plain list with a typed one.
  const d: number[] = new Array<number>(DESCRIPTOR_LENGTH).fill(0.5)
  for (const photo of photos) {
    const faces = Array.isArray(photo.faces) ? photo.faces : []
    const here: number[] = []
    for (const face of faces) {
      if (!face || !(face.w >= MIN_PERSON_FACE) || !readDescriptor(face.descriptor, d)) continue
      let best = nearest(d, people, recent, ++faceNo)
      if (best < 0) {
        people.push({ centroid: Float64Array.from(d), n: 0, photos: new Set(), seenBy: faceNo })
        best = people.length - 1
      }
      const p = people[best]
      p.n++
      const c = p.centroid
      for (let i = 0; i < c.length; i++) c[i] += (d[i] - c[i]) / p.n
      p.photos.add(photo.id)
      if (!p.sample || face.w > p.sample.face.w) p.sample = { photo, face }
      if (!here.includes(best)) here.push(best)
    }
    if (here.length) recent = here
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
