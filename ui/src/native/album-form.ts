import type { Album, Face } from '../types'
import { toRaw } from 'vue'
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
interface Lists {
  /** The face's packed values: its descriptor decoded, its landmarks where they lie. */
  descriptor?: Float64Array
  landmarks?: { low: Uint8Array; high: Uint8Array; start: number; n: number }
  /** The plain lists, once read. */
  descriptorList?: number[]
  landmarksList?: number[]
}
const lists = new WeakMap<object, Lists>()

// One getter per field for every face, so that the faces share one shape and their other fields
// read as fast as a parsed object's (a getter made per face gives each face a shape of its own).
function listOf(face: object, key: (typeof LISTS)[number]): number[] {
  const s = lists.get(toRaw(face)) as Lists
  if (key === 'descriptor') return (s.descriptorList ??= plainList(s.descriptor as Float64Array))
  const l = s.landmarks as NonNullable<Lists['landmarks']>
  return (s.landmarksList ??= valuesAt(l.low, l.high, l.start, l.n))
}
const LATER: Record<(typeof LISTS)[number], PropertyDescriptor> = {
  descriptor: { enumerable: true, configurable: true, get(this: object) { return listOf(this, 'descriptor') } },
  landmarks: { enumerable: true, configurable: true, get(this: object) { return listOf(this, 'landmarks') } },
}

// The face again with its packed fields read later, its fields in the same order.
function withLaterLists(face: Face, s: Lists): Face {
  const out = {} as Record<string, unknown>
  const from = face as unknown as Record<string, unknown>
  for (const k in from) {
    if ((k === 'descriptor' && s.descriptor) || (k === 'landmarks' && s.landmarks)) Object.defineProperty(out, k, LATER[k])
    else out[k] = from[k]
  }
  for (const k of LISTS) if (s[k] && !(k in out)) Object.defineProperty(out, k, LATER[k])
  lists.set(out, s)
  return out as unknown as Face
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
    const faces = Array.isArray(photo.faces) ? photo.faces : []
    for (let j = 0; j < faces.length; j++) {
      const s: Lists = {}
      for (const key of LISTS) {
        if (slot >= slots) throw BAD_PACKED_ALBUM
        const n = counts.getUint16(2 * slot++, true)
        if (n === 0) continue
        if (next + n > count) throw BAD_PACKED_ALBUM
        if (key === 'landmarks') {
          s.landmarks = { low, high, start: next, n }
        } else {
          if (filled + n > described) throw BAD_PACKED_ALBUM
          s.descriptor = descriptors.subarray(filled, filled + n)
          for (let i = 0; i < n; i++) descriptors[filled++] = valueAt(low, high, next + i)
        }
        next += n
      }
      if (!s.descriptor && !s.landmarks) continue
      if (faces[j] == null || typeof faces[j] !== 'object') throw BAD_PACKED_ALBUM
      const face = withLaterLists(faces[j], s)
      if (s.descriptor) keepPackedDescriptor(face, s.descriptor)
      faces[j] = face
    }
  }
  if (slot !== slots || next !== count) throw BAD_PACKED_ALBUM
  return album
}

/** An album answer: the packed form when the native side sent bytes, else the album itself. */
export async function albumOf(answer: Album | Uint8Array): Promise<Album> {
  return answer instanceof Uint8Array ? readPackedAlbum(answer) : answer
}
