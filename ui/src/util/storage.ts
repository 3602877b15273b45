// Local storage as the page uses it: a failed read counts as no value, a failed
// write is ignored. Injected so that the logic runs in Node without a DOM.

export interface StorageLike {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
}

/** The browser view's local storage, or undefined where there is none (tests, a blocked origin). */
export function browserStorage(): StorageLike | undefined {
  try {
    const s = (globalThis as { localStorage?: StorageLike }).localStorage
    return s ?? undefined
  } catch {
    return undefined
  }
}

/** The stored JSON value under `key`, or undefined when absent or unreadable. */
export function readJson(storage: StorageLike | undefined, key: string): unknown {
  try {
    const text = storage?.getItem(key)
    return text == null ? undefined : JSON.parse(text)
  } catch {
    return undefined
  }
}

export function writeJson(storage: StorageLike | undefined, key: string, value: unknown): void {
  try {
    storage?.setItem(key, JSON.stringify(value))
  } catch {
    // A full or blocked storage only loses the preference.
  }
}

/** The stored text under `key`, or undefined when absent or unreadable. */
export function readText(storage: StorageLike | undefined, key: string): string | undefined {
  try {
    return storage?.getItem(key) ?? undefined
  } catch {
    return undefined
  }
}

export function writeText(storage: StorageLike | undefined, key: string, value: string): void {
  try {
    storage?.setItem(key, value)
  } catch {
    // As for JSON values: only the remembered choice is lost.
  }
}
