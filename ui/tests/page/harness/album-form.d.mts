// The stand-in native side's writer of the packed album answer, for the unit tests that read it.
export const PACKED_ALBUM_TYPE: string
export function packAlbum(album: unknown): Buffer
