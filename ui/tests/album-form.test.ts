import { describe, expect, it } from 'vitest'
import { BAD_PACKED_ALBUM, PACKED_ALBUM_TYPE, readPackedAlbum } from '../src/native/album-form'
// The stand-in native side's writer of the same form, which the page suites answer with.
import { PACKED_ALBUM_TYPE as HARNESS_TYPE, packAlbum } from './page/harness/album-form.mjs'
import type { Album, Face } from '../src/types'
import { packedDescriptor } from '../src/util/descriptor'

const face = (descriptor: number[], landmarks: number[] = []): Face => ({
  x: 0.1, y: 0.2, w: 0.3, h: 0.4, score: 0.9, leftEar: 0.25, rightEar: 0.27, sharpness: 81.5, descriptor, landmarks,
})
const fourDecimals = (n: number, seed: number) => Array.from({ length: n }, (_, i) => (((i * 7919 + seed * 104729) % 65535) - 32767) / 1e4)

function album(): Album {
  const odd = fourDecimals(128, 2)
  odd[3] = 0.12345 // five decimals: stays in the text
  const negZero = fourDecimals(128, 3)
  negZero[0] = -0
  return {
    id: 'a', name: 'A', path: '/a', photoCount: 3, createdAt: 0, updatedAt: 0, analyzedAt: null, analysisMs: null, cover: null, cull: null,
    photos: [
      { id: 'p0', name: 'p0', relPath: 'p0', faces: null },
      { id: 'p1', name: 'p1', relPath: 'p1', faces: [face(fourDecimals(128, 1), fourDecimals(136, 5)), face(odd), face(negZero), face([])] },
      { id: 'p2', name: 'p2', relPath: 'p2', faces: [] },
    ],
  } as unknown as Album
}

// What the page reads from the album's JSON text.
const asText = (a: Album) => JSON.parse(JSON.stringify(a)) as Album

describe('packed album answers', () => {
  it('read back as the album\'s JSON text reads, packed lists and text lists alike', async () => {
    const a = album()
    const bytes = new Uint8Array(packAlbum(a))
    expect(bytes.length).toBeLessThan(JSON.stringify(a).length)
    const back = await readPackedAlbum(bytes)
    expect(back).toEqual(asText(a))
    // Field order too: the album is written back as this text.
    expect(JSON.stringify(back)).toBe(JSON.stringify(a))
    expect(back.photos[1].faces![0].descriptor).toEqual(a.photos[1].faces![0].descriptor)
    expect(Array.isArray(back.photos[1].faces![0].descriptor)).toBe(true)
    expect(HARNESS_TYPE).toBe(PACKED_ALBUM_TYPE)
  })

  it.each([
    ['landmarks', 0, fourDecimals(136, 5)],
    ['descriptor', 0, fourDecimals(128, 1)],
    ['descriptor', 2, fourDecimals(128, 3).map((v, i) => (i === 0 ? 0 : v))],
  ] as const)('gives the packed %s lists to every reader once the faces are frozen: fields, JSON, copies', async (key, at, expected) => {
    const back = await readPackedAlbum(new Uint8Array(packAlbum(album())))
    const f = Object.freeze(back.photos[1].faces![at])
    expect(Array.isArray(f[key])).toBe(true)
    expect(f[key]).toEqual(expected)
    expect(f[key]).toBe(f[key])
    expect(JSON.parse(JSON.stringify(f))[key]).toEqual(expected)
    expect({ ...f }[key]).toEqual(expected)
    expect(structuredClone(f)[key]).toEqual(expected)
  })

  it('keeps each packed descriptor as typed values for the readers of every face, and no other list', async () => {
    const back = await readPackedAlbum(new Uint8Array(packAlbum(album())))
    const [packed, inText, , empty] = back.photos[1].faces!
    expect(Array.from(packedDescriptor(packed)!)).toEqual(packed.descriptor)
    expect(packedDescriptor(inText)).toBeUndefined()
    expect(packedDescriptor(empty)).toBeUndefined()
  })

  it('reads a packed form that starts at an odd offset of its buffer', async () => {
    const packed = packAlbum(album())
    const shifted = new Uint8Array(packed.length + 1)
    shifted.set(packed, 1)
    expect(await readPackedAlbum(shifted.subarray(1))).toEqual(asText(album()))
  })

  it.each([
    ['another magic', (b: Uint8Array) => { b[0] = 0x58; return b }],
    ['a cut block', (b: Uint8Array) => b.subarray(0, b.length - 40)],
    ['a count that disagrees with the stream', (b: Uint8Array) => { b[12]++; return b }],
    ['too short for its header', (b: Uint8Array) => b.subarray(0, 10)],
  ])('refuses %s', async (_what, spoil) => {
    const bytes = spoil(new Uint8Array(packAlbum(album())))
    await expect(readPackedAlbum(bytes)).rejects.toBe(BAD_PACKED_ALBUM)
  })
})
