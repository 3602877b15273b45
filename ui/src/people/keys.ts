import { isCloser, validDescriptor } from '../util/descriptor'
import { readJson, writeJson, type StorageLike } from '../util/storage'

/** Key-person centroids stay in local storage, per album, never in the album document. */
export const KEY_PREFIX = 'quillarix:key:'
/** A key face and a person are the same below this distance. */
export const SAME_PERSON_LIMIT = 0.45

export function isSamePerson(key: ArrayLike<number>, centroid: ArrayLike<number>): boolean {
  return isCloser(key, centroid, SAME_PERSON_LIMIT)
}

function round4(v: number): number {
  return Math.round(v * 1e4) / 1e4
}

/** The key faces after a click on a person: its first matching key removed, or its centroid added. */
export function toggledKeyFaces(keys: readonly number[][], centroid: ArrayLike<number>): number[][] {
  const at = keys.findIndex((k) => isSamePerson(k, centroid))
  if (at >= 0) return keys.filter((_, i) => i !== at)
  return [...keys, Array.from(centroid, round4)]
}

/** Only lists of 128 finite numbers survive: anything else in storage is old or damaged. */
export function loadKeyFaces(albumId: string, storage: StorageLike | undefined): number[][] {
  const v = readJson(storage, KEY_PREFIX + albumId)
  if (!Array.isArray(v)) return []
  return v.filter(validDescriptor).map((k) => Array.from(k))
}

export function saveKeyFaces(albumId: string, keys: readonly number[][], storage: StorageLike | undefined): void {
  writeJson(storage, KEY_PREFIX + albumId, keys)
}
