// Plain-data helpers shared by the settings and the edit model.

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json }

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

/** Deep copy of plain data. Works through reactive proxies, unlike structuredClone. */
export function copy<T>(v: T): T {
  if (Array.isArray(v)) return v.map(copy) as T
  if (isRecord(v)) {
    const out: Record<string, unknown> = {}
    for (const k of Object.keys(v)) out[k] = copy(v[k])
    return out as T
  }
  return v
}

/** Freezes a plain-data tree so that a shared default cannot be changed by accident. */
export function deepFreeze<T>(v: T): T {
  if (typeof v === 'object' && v !== null) {
    for (const k of Object.keys(v)) deepFreeze((v as Record<string, unknown>)[k])
    Object.freeze(v)
  }
  return v
}
