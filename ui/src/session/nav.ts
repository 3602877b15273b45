// Moving through the grid: the batch, the stacks and the active photo.
import type { Store } from '../store'

/** Adds or removes one photo; with `range`, adds the visible run from the active photo to it. */
export function toggleMarked(store: Store, id: string, range = false): void {
  const { state } = store
  const next = new Set(state.marked)
  if (range && state.activeId != null) {
    const vis = store.visible.value
    const from = vis.findIndex((p) => p.id === state.activeId)
    const to = vis.findIndex((p) => p.id === id)
    if (from < 0 || to < 0) return
    const dir = to >= from ? 1 : -1
    for (let i = from; ; i += dir) {
      next.add(vis[i].id)
      if (i === to) break
    }
  } else if (!next.delete(id)) {
    next.add(id)
  }
  state.marked = next
}

export function toggleStack(store: Store, groupId: string): void {
  const next = new Set(store.state.expanded)
  if (!next.delete(groupId)) next.add(groupId)
  store.state.expanded = next
}

/** Steps through `visible`, stopping at either end; an active photo not shown counts as the first. */
export function move(store: Store, step: number): void {
  const vis = store.visible.value
  if (vis.length === 0) return
  const at = Math.max(0, vis.findIndex((p) => p.id === store.state.activeId))
  const to = Math.min(Math.max(at + step, 0), vis.length - 1)
  store.state.activeId = vis[to].id
}
