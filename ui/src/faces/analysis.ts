// An album's analysis in its two phases: the image phase on the native side, whose finished photos
// arrive as events, then the face phase here in the page. The run number (the store's `session`)
// guards every write after a wait: a run that went stale writes nothing and sends nothing more.
import type { Store } from '../store'
import type { Album, Face, Photo } from '../types'
import { on } from '../native/client'
import { errorText } from '../util/error'
import { detectFaces, detectionsInFlight } from './detect'
import { watchChanges } from '../session/saves'
import { refreshAlbums } from '../session/albums'

export const BATCH_SIZE = 12
export const MERGE_DELAY_MS = 300
export const FAILURE_TOAST_MS = 6000
export const ANALYSIS_FAILED = 'Falha na análise: '
export const MODELS_UNAVAILABLE = 'Modelos de rosto indisponíveis; seguindo sem eles.'

export interface FacePatch {
  id: string
  faces: Face[]
}

export interface PhotoAnalyzed {
  albumId: string
  photo: Photo
}

export interface AnalysisProgress {
  albumId: string
  phase?: string
  done: number
  total: number
}

const current = (store: Store, run: number) => store.session === run

/** The analysis run: the image phase when photos lack metrics or thumbnails (all with force), then the faces. */
export async function runAnalysis(store: Store, force = false): Promise<void> {
  const { state } = store
  const album = state.album
  if (!album) return
  const run = ++store.session
  const count = force ? album.photos.length : album.photos.filter((p) => !p.metrics || !p.thumb).length
  if (count > 0) {
    state.analysis = { running: true, phase: 'images', done: 0, total: count }
    let answered: Album
    // Marks and edits made while the native side analyses must survive its answer.
    const changes = watchChanges(store)
    try {
      answered = await store.api.analyzeAlbum(album.id, force)
    } catch (e) {
      changes.stop()
      store.toast(ANALYSIS_FAILED + errorText(e), 'error', FAILURE_TOAST_MS)
      if (current(store, run)) state.analysis.running = false
      return
    }
    if (!current(store, run)) { changes.stop(); return }
    // The last photos of the image phase may still wait in the merge buffer: they go in now, so
    // that the face phase starts on an album with every analysed photo merged.
    flushMerges(store)
    store.setAlbum(changes.keep(answered))
  }
  await analyzeFaces(store, run)
  if (!current(store, run)) return
  state.analysis.running = false
  await refreshAlbums(store)
}

/** The face phase of run `run`: every photo with a preview and no face results, stored in album order. */
export async function analyzeFaces(store: Store, run: number): Promise<void> {
  const { state } = store
  const album = state.album
  if (!state.faceAnalysis || !album) return
  const todo = album.photos.filter((p) => p.preview && p.faces == null)
  if (todo.length === 0) return
  state.analysis = { running: true, phase: 'faces', done: 0, total: todo.length }
  const start = Date.now()
  const albumId = album.id
  let batch: FacePatch[] = []

  const send = async () => {
    const patches = batch
    batch = []
    try {
      await store.api.updatePhotos(albumId, patches)
    } catch (e) {
      store.toast(errorText(e), 'error')
    }
  }

  // Several photos in flight across the detector's workers; their results are taken in album order.
  type Outcome = { faces: Face[] } | { error: unknown }
  const pending: Promise<Outcome>[] = []
  const startNext = () => {
    const photo = todo[pending.length]
    pending.push(detectFaces(photo, state.precise).then((faces) => ({ faces }), (error) => ({ error })))
  }
  for (let i = 0; i < todo.length; i++) {
    if (!current(store, run)) return
    while (pending.length < todo.length && pending.length - i < detectionsInFlight()) startNext()
    const photo = todo[i]
    const outcome = await pending[i]
    if (!current(store, run)) return
    let faces: Face[] = []
    if ('error' in outcome) {
      if (errorText(outcome.error).includes('model')) {
        store.toast(MODELS_UNAVAILABLE, 'warn')
        // What was found before the models failed is valid: it is kept.
        if (batch.length > 0) await send()
        return
      }
    } else {
      faces = outcome.faces
    }
    store.setFaces(photo, faces)
    batch.push({ id: photo.id, faces })
    state.analysis.done++
    if (batch.length === BATCH_SIZE) await send()
  }
  if (!current(store, run)) return
  if (batch.length > 0) await send()
  if (!current(store, run)) return
  const elapsed = Date.now() - start
  try {
    await store.api.addAnalysisTime(albumId, elapsed)
  } catch {
    // The stored time is only shown; a failure changes nothing else.
  }
  if (!current(store, run) || !state.album) return
  state.album.analysisMs = (state.album.analysisMs ?? 0) + Math.round(elapsed)
}

// The pending merge of each store's event handlers, so that an analysis answer can take it in at once.
const pendingMerges = new WeakMap<Store, () => void>()

function flushMerges(store: Store): void {
  pendingMerges.get(store)?.()
}

/** The image phase's event handlers; finished photos are merged in one go every 300 ms. */
export function analysisEvents(store: Store) {
  let buffer: PhotoAnalyzed[] = []
  let timer: ReturnType<typeof setTimeout> | null = null

  function merge(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
    pendingMerges.delete(store)
    const items = buffer
    buffer = []
    const album = store.state.album
    if (!album) return
    const byId = store.photoById.value
    for (const { albumId, photo } of items) {
      if (albumId !== album.id) continue
      const target = byId.get(photo.id)
      if (target) store.mergeAnalyzed(target, photo)
    }
  }

  return {
    photoAnalyzed(p: PhotoAnalyzed): void {
      const album = store.state.album
      if (!album || p.albumId !== album.id) return
      buffer.push(p)
      if (timer !== null) return
      timer = setTimeout(merge, MERGE_DELAY_MS)
      pendingMerges.set(store, merge)
    },
    progress(p: AnalysisProgress): void {
      const { state } = store
      if (!state.album || p.albumId !== state.album.id || state.analysis.phase !== 'images') return
      state.analysis.done = p.done
      state.analysis.total = p.total
    },
  }
}

/** Registers the two handlers for the page's whole life; the page's start calls it once. */
export async function listenAnalysisEvents(store: Store): Promise<() => void> {
  const h = analysisEvents(store)
  const offs = await Promise.all([
    on<PhotoAnalyzed>('photo-analyzed', (e) => h.photoAnalyzed(e.payload)),
    on<AnalysisProgress>('analysis-progress', (e) => h.progress(e.payload)),
  ])
  return () => offs.forEach((off) => off())
}
