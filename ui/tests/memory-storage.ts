import type { StorageLike } from '../src/util/storage'

/** A local storage in memory, with its keys visible to the test. */
export function memoryStorage(init: Record<string, string> = {}): StorageLike & { data: Map<string, string> } {
  const data = new Map(Object.entries(init))
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => { data.set(k, String(v)) },
  }
}
