import type { Face, Photo } from '../types'
import { DESCRIPTOR_LENGTH, packedDescriptor, readDescriptor, squaresBelow } from '../util/descriptor'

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

/**
 * The faces clustering reads, in album order, as flat lists that cross to a worker without a
 * copy: face i's descriptor at descriptors[128 i ...], the place of its photo in the album, a
 * number for that photo's id (the same for a repeated id) and the face's width.
 */
export interface PackedFaces {
  descriptors: Float64Array
  photoOf: Int32Array
  idOf: Int32Array
  widths: Float64Array
}

/** A person found in packed faces: id numbers of its photos in first-met order, the sample as a face number. */
export interface PackedPerson {
  centroid: Float64Array
  n: number
  photos: number[]
  sample: number
}

interface Building {
  centroid: Float64Array
  n: number
  photos: Set<number>
  sample: number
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

/** The faces of `photos` that clustering reads: wide enough and with a usable descriptor. */
export function packFaces(photos: readonly Photo[]): { packed: PackedFaces; faces: Face[]; ids: string[] } {
  let most = 0
  for (const photo of photos) if (Array.isArray(photo.faces)) most += photo.faces.length
  const descriptors = new Float64Array(most * DESCRIPTOR_LENGTH)
  const faces: Face[] = []
  const photoOf: number[] = []
  const idOf: number[] = []
  const ids = new Map<string, number>()
  for (let i = 0; i < photos.length; i++) {
    const photo = photos[i]
    for (const face of Array.isArray(photo.faces) ? photo.faces : []) {
      if (!face || !(face.w >= MIN_PERSON_FACE)) continue
      // An answer's descriptors are copied whole, and their lists are not made.
      const kept = packedDescriptor(face)
      if (kept) descriptors.set(kept, faces.length * DESCRIPTOR_LENGTH)
      else if (!readDescriptor(face.descriptor, descriptors, faces.length * DESCRIPTOR_LENGTH)) continue
      faces.push(face)
      photoOf.push(i)
      let id = ids.get(photo.id)
      if (id === undefined) ids.set(photo.id, (id = ids.size))
      idOf.push(id)
    }
  }
  return {
    packed: {
      descriptors: descriptors.subarray(0, faces.length * DESCRIPTOR_LENGTH),
      photoOf: Int32Array.from(photoOf),
      idOf: Int32Array.from(idOf),
      widths: Float64Array.from(faces, (f) => f.w),
    },
    faces,
    ids: [...ids.keys()],
  }
}

/**
 * Groups packed faces into people in one pass: each face joins the nearest person below
 * JOIN_LIMIT (the first created on ties) or starts a new one. Only people seen in two photos or
 * more are returned, most photos first.
 */
export function clusterPacked({ descriptors, photoOf, idOf, widths }: PackedFaces): PackedPerson[] {
  const people: Building[] = []
  // People of the previous photo: shoots run in bursts, so they are tried first
  // and usually tighten the search bound at once.
  let recent: number[] = []
  let here: number[] = []
  // A plain list like the descriptors themselves, so that the distance loop, shared with the
  // culling decisions' key-person matching, always compares a plain list with a typed one.
  const d: number[] = new Array<number>(DESCRIPTOR_LENGTH).fill(0.5)
  for (let f = 0; f < photoOf.length; f++) {
    const photo = photoOf[f]
    if (f > 0 && photo !== photoOf[f - 1]) {
      recent = here
      here = []
    }
    for (let i = 0; i < DESCRIPTOR_LENGTH; i++) d[i] = descriptors[f * DESCRIPTOR_LENGTH + i]
    let best = nearest(d, people, recent, f + 1)
    if (best < 0) {
      people.push({ centroid: Float64Array.from(d), n: 0, photos: new Set(), sample: f, seenBy: f + 1 })
      best = people.length - 1
    }
    const p = people[best]
    p.n++
    const c = p.centroid
    for (let i = 0; i < c.length; i++) c[i] += (d[i] - c[i]) / p.n
    p.photos.add(idOf[f])
    if (widths[f] > widths[p.sample]) p.sample = f
    if (!here.includes(best)) here.push(best)
  }
  return people
    .filter((p) => p.photos.size >= 2)
    .sort((a, b) => b.photos.size - a.photos.size)
    .map(({ centroid, n, photos, sample }) => ({ centroid, n, photos: [...photos], sample }))
}

/** The people of packed results, with the photos and faces their numbers stand for. */
export function unpackPeople(
  found: readonly PackedPerson[], photos: readonly Photo[], { packed, faces, ids }: ReturnType<typeof packFaces>,
): Person[] {
  return found.map((p, i) => ({
    centroid: Array.from(p.centroid),
    n: p.n,
    photos: new Set(p.photos.map((k) => ids[k])),
    sample: { photo: photos[packed.photoOf[p.sample]], face: faces[p.sample] },
    id: 'p' + i,
  }))
}

/** The album's people: its faces grouped as clusterPacked groups them. */
export function clusterFaces(photos: readonly Photo[]): Person[] {
  const faces = packFaces(photos)
  return unpackPeople(clusterPacked(faces.packed), photos, faces)
}
