// The packed album answer as the native side writes it (src/records/album_pack.hpp), from an album
// of JS numbers: a list is packed only when each number comes back exactly as value / 10^4.
export const PACKED_ALBUM_TYPE = 'application/x-quillarix-album'
const LISTS = ['descriptor', 'landmarks']

function packable(list) {
  if (!Array.isArray(list) || list.length === 0 || list.length > 0xffff) return null
  const out = new Int16Array(list.length)
  for (let i = 0; i < list.length; i++) {
    const v = list[i]
    const k = Math.round(v * 1e4)
    if (typeof v !== 'number' || Object.is(v, -0) || Math.abs(k) > 32767 || k / 1e4 !== v) return null
    out[i] = k
  }
  return out
}

export function packAlbum(album) {
  const counts = []
  const blocks = []
  // The packed lists are swapped for empty ones while the text is written, then put back.
  const taken = []
  for (const photo of album.photos ?? []) {
    for (const face of Array.isArray(photo.faces) ? photo.faces : []) {
      for (const key of LISTS) {
        const packed = face && typeof face === 'object' ? packable(face[key]) : null
        counts.push(packed ? packed.length : 0)
        if (!packed) continue
        blocks.push(packed)
        taken.push([face, key, face[key]])
        face[key] = []
      }
    }
  }
  let text
  try {
    text = Buffer.from(JSON.stringify(album))
  } finally {
    for (const [face, key, list] of taken) face[key] = list
  }
  const values = Buffer.concat(blocks.map((b) => Buffer.from(b.buffer)))
  const low = Buffer.alloc(values.length / 2)
  const high = Buffer.alloc(values.length / 2)
  for (let i = 0; i < low.length; i++) { low[i] = values[2 * i]; high[i] = values[2 * i + 1] }
  const head = Buffer.alloc(16)
  head.write('QXA1', 0, 'latin1')
  head.writeUInt32LE(text.length, 4)
  head.writeUInt32LE(counts.length, 8)
  head.writeUInt32LE(low.length, 12)
  const counted = Buffer.from(Uint16Array.from(counts).buffer)
  return Buffer.concat([head, text, counted, low, high])
}
