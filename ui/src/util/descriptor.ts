// Face descriptor arithmetic shared by the culling decisions and the people.

export const DESCRIPTOR_LENGTH = 128

export function faceDistance(a: ArrayLike<number>, b: ArrayLike<number>): number {
  let s = 0
  for (let i = 0; i < a.length; i++) {
    const d = a[i] - b[i]
    s += d * d
  }
  return Math.sqrt(s)
}

/**
 * Whether faceDistance(a, b) < limit, stopping as soon as the partial sum
 * already rules it out. Gives the same answer as the full distance.
 */
export function isCloser(a: ArrayLike<number>, b: ArrayLike<number>, limit: number): boolean {
  return distanceBelow(a, b, limit * limit) < limit
}

/** The distance, or Infinity once the partial sum of squares exceeds `bound`. */
export function distanceBelow(a: ArrayLike<number>, b: ArrayLike<number>, bound: number): number {
  let s = 0
  for (let i = 0; i < a.length; i++) {
    const d = a[i] - b[i]
    s += d * d
    if (s > bound) return Infinity
  }
  return Math.sqrt(s)
}

/**
 * The squared distance of two descriptors of DESCRIPTOR_LENGTH values, or
 * Infinity once the partial sum passes `bound`, checked every four values.
 * The sum runs in index order, as the plain distance does. This loop is most
 * of the cost of clustering an album and of matching key people.
 */
export function squaresBelow(a: ArrayLike<number>, b: ArrayLike<number>, bound: number): number {
  let s = 0
  for (let i = 0; i < DESCRIPTOR_LENGTH; i += 4) {
    const d0 = a[i] - b[i]
    const d1 = a[i + 1] - b[i + 1]
    const d2 = a[i + 2] - b[i + 2]
    const d3 = a[i + 3] - b[i + 3]
    s += d0 * d0
    s += d1 * d1
    s += d2 * d2
    s += d3 * d3
    if (s > bound) return Infinity
  }
  return s
}

/**
 * Copies a usable descriptor into `into` from `at` on and returns true; false (with `into` left
 * partly written) for anything validDescriptor refuses. One pass instead of a check and a copy.
 */
export function readDescriptor(d: unknown, into: Float64Array, at = 0): boolean {
  if (d == null || typeof d !== 'object') return false
  const a = d as ArrayLike<unknown>
  if (a.length !== DESCRIPTOR_LENGTH) return false
  for (let i = 0; i < DESCRIPTOR_LENGTH; i++) {
    const v = a[i]
    if (typeof v !== 'number' || !Number.isFinite(v)) return false
    into[at + i] = v
  }
  return true
}

// Where validDescriptor's check writes what it reads; nobody reads it back.
const checked = new Float64Array(DESCRIPTOR_LENGTH)

/** A usable descriptor: exactly 128 finite numbers. Anything else counts as none. */
export function validDescriptor(d: unknown): d is ArrayLike<number> {
  return readDescriptor(d, checked)
}

// Descriptors an album answer brought as one typed list, by face: a reader of every face's
// descriptor copies these at once instead of reading each face's list value by value.
const packedLists = new WeakMap<object, Float64Array>()

/** Records that `face`'s descriptor holds exactly `values`, a usable descriptor. */
export function keepPackedDescriptor(face: object, values: Float64Array): void {
  if (values.length === DESCRIPTOR_LENGTH) packedLists.set(face, values)
}

/** The values recorded for `face`'s descriptor, if any. */
export function packedDescriptor(face: object): Float64Array | undefined {
  return packedLists.get(face)
}
