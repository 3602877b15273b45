import type { Album, Face } from '../types'
import { keepPackedDescriptor } from '../util/descriptor'

// The packed form of an album answer, which the page asks for with its Accept header
// (src/records/album_pack.hpp): the album's JSON with most faces' descriptor and landmark lists
// taken out, and those numbers as 16-bit integers (value x 10^4). Reading it back gives the very
// numbers the document's JSON text gives: the native side packs a list only when that holds.
//   "QXA1", u32 text length, u32 slots (two per face: descriptor, landmarks), u32 values, the
//   text, u16 counts per slot (0: the list is in the text), the values' low bytes, their high bytes.

export const PACKED_ALBUM_TYPE = 'application/x-quillarix-album'
const MAGIC = 'QXA1'
const SCALE = 1e4
const LISTS = ['descriptor', 'landmarks'] as const

export const BAD_PACKED_ALBUM = 'resposta de álbum ilegível'

// The signed 16-bit value at i: the high byte's sign, moved to bit 31 and back.
const valueAt = (low: Uint8Array, high: Uint8Array, i: number) => (((high[i] << 24) >> 16) | low[i]) / SCALE

// Built by push, as JSON.parse builds its lists: one kind of list for the distance loops.
function valuesAt(low: Uint8Array, high: Uint8Array, start: number, n: number): number[] {
  const list: number[] = []
  for (let i = start; i < start + n; i++) list.push(valueAt(low, high, i))
  return list
}

function plainList(values: Float64Array): number[] {
  const list: number[] = []
  for (let i = 0; i < values.length; i++) list.push(values[i])
  return list
}

// A face's packed lists become plain lists the first time the field is read (a plain, enumerable
// field to every reader, JSON and copies included): landmarks are read for the few photos that
// get a retouch mask, descriptors once key people are chosen. Most of a large album's numbers
// then never become lists.
function laterList(face: Face, key: string, make: () => number[]): void {
  let list: number[] | undefined
  Object.defineProperty(face, key, { enumerable: true, configurable: true, get: () => (list ??= make()) })
}

export async function readPackedAlbum(bytes: Uint8Array): Promise<Album> {
  if (bytes.length < 16 || String.fromCharCode(...bytes.subarray(0, 4)) !== MAGIC) throw BAD_PACKED_ALBUM
  const head = new DataView(bytes.buffer, bytes.byteOffset, 16)
  const textLength = head.getUint32(4, true)
  const slots = head.getUint32(8, true)
  const count = head.getUint32(12, true)
  const body = bytes.subarray(16)
  if (body.length !== textLength + 2 * slots + 2 * count) throw BAD_PACKED_ALBUM
  const album = JSON.parse(new TextDecoder().decode(body.subarray(0, textLength))) as Album
  const counts = new DataView(body.buffer, body.byteOffset + textLength, 2 * slots)
  const low = body.subarray(textLength + 2 * slots, textLength + 2 * slots + count)
  const high = body.subarray(textLength + 2 * slots + count)

  // Every descriptor value, decoded in one pass into one typed list.
  let described = 0
  for (let k = 0; k < slots; k += 2) described += counts.getUint16(2 * k, true)
  const descriptors = new Float64Array(described)
  let filled = 0

  let slot = 0
  let next = 0
  for (const photo of album.photos) {
    for (const face of Array.isArray(photo.faces) ? photo.faces : []) {
      for (const key of LISTS) {
        if (slot >= slots) throw BAD_PACKED_ALBUM
        const n = counts.getUint16(2 * slot++, true)
        if (n === 0) continue
        if (next + n > count) throw BAD_PACKED_ALBUM
        if (key === 'landmarks') {
          const start = next
          laterList(face, key, () => valuesAt(low, high, start, n))
        } else {
          if (filled + n > described) throw BAD_PACKED_ALBUM
          const values = descriptors.subarray(filled, filled + n)
          for (let i = 0; i < n; i++) descriptors[filled++] = valueAt(low, high, next + i)
          laterList(face, key, () => plainList(values))
          keepPackedDescriptor(face, values)
        }
        next += n
      }
    }
  }
  if (slot !== slots || next !== count) throw BAD_PACKED_ALBUM
  return album
}

/** An album answer: the packed form when the native side sent bytes, else the album itself. */
export async function albumOf(answer: Album | Uint8Array): Promise<Album> {
  return answer instanceof Uint8Array ? readPackedAlbum(answer) : answer
}
