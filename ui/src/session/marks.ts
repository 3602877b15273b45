// The user's own marks: stars, pick and colour on the active photo or the batch.
import type { Store } from '../store'
import type { UserMark } from '../types'
import { markDirty, scheduleSave } from './saves'

const NO_MARK: Readonly<UserMark> = Object.freeze({ rating: null, pick: null, color: null })

/** A mark is present once any field is set; the empty colour counts. */
export function hasUserMark(u: UserMark | null | undefined): boolean {
  return u != null && (u.pick === 1 || u.pick === -1 || u.rating != null || u.color != null)
}

/**
 * Lays the given fields over each photo's mark (null means not set) and queues
 * the whole new mark. Ids not in the open album are skipped.
 */
export function setUser(store: Store, ids: readonly string[], fields: UserMark): void {
  const given: UserMark = {}
  for (const [k, v] of Object.entries(fields)) if (v !== undefined) (given as Record<string, unknown>)[k] = v
  const byId = store.photoById.value
  for (const id of ids) {
    const p = byId.get(id)
    if (!p) continue
    store.replaceUser(p, { ...NO_MARK, ...p.user, ...given })
    markDirty(store, id, { user: p.user })
  }
  if (!store.state.useMine) store.state.useMine = true
  scheduleSave(store)
}

/** The batch in marking order, else the active photo, else nothing. */
export function targets(store: Store): string[] {
  const { marked, activeId } = store.state
  if (marked.size > 0) return [...marked]
  return activeId != null ? [activeId] : []
}

export const editTargets = targets

export function rate(store: Store, n: number): void {
  setUser(store, targets(store), { rating: n === 0 ? null : n })
}

export function pick(store: Store, v: 1 | -1 | 0): void {
  setUser(store, targets(store), { pick: v === 0 ? null : v })
}

/** Sets the colour, or takes it off when every target already shows it. */
export function color(store: Store, key: string): void {
  const ids = targets(store)
  const { byId } = store.ai.value
  const all = ids.every((id) => byId.get(id)?.color === key)
  setUser(store, ids, { color: all ? '' : key })
}

export function resetMine(store: Store): void {
  const ids = store.photos.value.filter((p) => hasUserMark(p.user)).map((p) => p.id)
  setUser(store, ids, { pick: null, rating: null, color: null })
  store.toast('Suas marcações foram limpas; vale a seleção da IA.')
}
