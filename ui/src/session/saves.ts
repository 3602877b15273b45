// The save queue: photo changes wait here per photo and leave in one
// `updatePhotos` call, strictly one call after another.
import { toRaw } from 'vue'
import type { Store } from '../store'
import type { Album, Photo, PhotoPatch } from '../types'
import { errorText } from '../util/error'

export const SAVE_DELAY = 400

type PatchFields = Omit<PhotoPatch, 'id'>
/** The photo fields a patch stands for in the page: an edit brings its edited thumbnail along. */
type KeptField = 'user' | 'faces' | 'edit'

interface Watch {
  ids: Map<string, Set<KeptField>>
  live: boolean
}

interface Queue {
  /** Pending patch per photo, in the order the photos were first queued. */
  pending: Map<string, PhotoPatch>
  timer: ReturnType<typeof setTimeout> | undefined
  /** Every save step appended so far; never rejects. */
  chain: Promise<void>
  /** Patches taken from the queue whose call has not answered yet. */
  outstanding: Set<PhotoPatch[]>
  watches: Set<Watch>
}

const queues = new WeakMap<Store, Queue>()

function queueOf(store: Store): Queue {
  let q = queues.get(store)
  if (!q) {
    q = { pending: new Map(), timer: undefined, chain: Promise.resolve(), outstanding: new Set(), watches: new Set() }
    queues.set(store, q)
  }
  return q
}

function keptFields(p: PatchFields): KeptField[] {
  const out: KeptField[] = []
  if ('user' in p) out.push('user')
  if ('faces' in p) out.push('faces')
  if ('edit' in p || 'clearEdit' in p) out.push('edit')
  return out
}

function record(w: Watch, id: string, fields: readonly KeptField[]): void {
  let set = w.ids.get(id)
  if (!set) w.ids.set(id, (set = new Set()))
  for (const f of fields) set.add(f)
}

/** Queues fields of one photo; a later value of a field replaces an earlier one. */
export function markDirty(store: Store, id: string, fields: PatchFields): void {
  const q = queueOf(store)
  q.pending.set(id, { ...q.pending.get(id), ...fields, id })
  if (q.watches.size === 0) return
  const kept = keptFields(fields)
  for (const w of q.watches) if (w.live) record(w, id, kept)
}

export function scheduleSave(store: Store, delay = SAVE_DELAY): void {
  const q = queueOf(store)
  if (q.timer !== undefined) clearTimeout(q.timer)
  q.timer = setTimeout(() => {
    q.timer = undefined
    void flushSaves(store)
  }, delay)
}

/**
 * Sends everything pending for the open album in one call appended to the
 * save chain, and returns the chain; awaiting it waits for every save so far.
 */
export function flushSaves(store: Store): Promise<void> {
  const q = queueOf(store)
  if (q.timer !== undefined) {
    clearTimeout(q.timer)
    q.timer = undefined
  }
  const album = store.state.album
  if (!album || q.pending.size === 0) return q.chain
  const patches = [...q.pending.values()]
  q.pending = new Map()
  q.outstanding.add(patches)
  const albumId = album.id
  q.chain = q.chain.then(async () => {
    try {
      const thumbs = await store.api.updatePhotos(albumId, patches)
      // Left meanwhile: the thumbnails belong to an album no longer shown.
      if (store.state.album?.id !== albumId || thumbs == null) return
      const byId = store.photoById.value
      for (const [id, path] of Object.entries(thumbs)) {
        const p = byId.get(id)
        if (p) p.editedThumb = path ?? null
      }
    } catch (e) {
      store.toast('Erro ao salvar: ' + errorText(e), 'error')
    } finally {
      q.outstanding.delete(patches)
    }
  })
  return q.chain
}

export interface PageChanges {
  /** Stops recording; what was recorded still counts for `keep`. */
  stop(): void
  /**
   * Lays the page's own values over an album read on the native side while
   * the watch ran, so that the answer does not take back changes that reach
   * the document only after it was read. Returns the album it was given.
   */
  keep(answer: Album): Album
}

/**
 * Starts recording which photos the page changes through the queue. Call it
 * right before a long native read of the open album (the analysis) and `keep`
 * on its answer: every photo pending, in flight or queued meanwhile keeps the
 * page's values of the fields its patches carried, and a mask the page holds stays.
 */
export function watchChanges(store: Store): PageChanges {
  const q = queueOf(store)
  const w: Watch = { ids: new Map(), live: true }
  for (const p of q.pending.values()) record(w, p.id, keptFields(p))
  for (const batch of q.outstanding) for (const p of batch) record(w, p.id, keptFields(p))
  q.watches.add(w)
  const stop = () => {
    w.live = false
    q.watches.delete(w)
  }
  return {
    stop,
    keep(answer) {
      stop()
      const open = store.state.album
      if (!open || open.id !== answer.id) return answer
      const mine = store.photoById.value
      for (const p of answer.photos) {
        const shown = mine.get(p.id)
        if (!shown) continue
        const page = toRaw(shown)
        if (page.mask != null) p.mask = page.mask
        const fields = w.ids.get(p.id)
        if (fields) keepFields(p, page, fields)
      }
      return answer
    },
  }
}

function keepFields(to: Photo, from: Photo, fields: ReadonlySet<KeptField>): void {
  if (fields.has('user')) to.user = from.user
  if (fields.has('faces')) to.faces = from.faces
  if (fields.has('edit')) {
    to.edit = from.edit
    to.editedThumb = from.editedThumb
  }
}
