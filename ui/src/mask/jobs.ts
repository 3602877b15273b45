// Mask jobs: a photo gets its retouch mask once, with its landmarks found first when missing.
// One job per photo at a time; a job that outlives its album writes and sends nothing.
import type { Store } from '../store'
import type { Face, Photo } from '../types'
import { detectFaces } from '../faces/detect'
import { flushSaves, markDirty } from '../session'
import { errorText } from '../util/error'
import { buildMask } from './build'
import { hasLandmarks, hasLargeFace } from './geometry'

/** What a job waits on; tests pass stand-ins. */
export interface MaskDeps {
  detectFaces(photo: Photo, precise: boolean): Promise<Face[]>
  markDirty(store: Store, id: string, fields: { faces: Face[] }): void
  flushSaves(store: Store): Promise<unknown>
  buildMask(photo: Photo): Promise<Uint8Array | null>
}

// Detection through the page's one queue, so that it never runs beside the face phase.
const PAGE: MaskDeps = { detectFaces, markDirty, flushSaves, buildMask }

interface SavedMask {
  editedThumb?: string | null
  mask?: string | null
}

/** Photo id → its running job. */
export const maskJobs = new Map<string, Promise<void>>()

function needsDetection(photo: Photo): boolean {
  if (photo.faces == null) return true
  return hasLargeFace(photo) && !hasLandmarks(photo)
}

async function runJob(store: Store, id: string, deps: MaskDeps): Promise<void> {
  const albumId = store.state.album?.id
  const first = store.photoById.value.get(id)
  if (albumId == null || !first || !first.preview || first.mask) return
  // The open album may be replaced by an equal one (every analysis answer does so): the job
  // follows the album id, and writes to the photo of that id in whichever object is open now.
  const current = (): Photo | undefined =>
    store.state.album?.id === albumId ? store.photoById.value.get(id) : undefined

  let photo = first
  if (needsDetection(photo)) {
    let faces: Face[]
    try {
      faces = await deps.detectFaces(photo, store.state.precise)
    } catch {
      return
    }
    const now = current()
    if (!now) return
    photo = now
    store.setFaces(photo, faces)
    deps.markDirty(store, id, { faces })
  }

  try {
    const png = await deps.buildMask(photo)
    if (!png || !current()) return
    try {
      await deps.flushSaves(store)
    } catch {
      // the save queue reports its own failure
    }
    const saved = (await store.api.saveMask(albumId, id, png)) as SavedMask | null
    const now = current()
    if (saved?.mask && now) {
      now.mask = saved.mask
      now.editedThumb = saved.editedThumb ?? null
    }
  } catch (e) {
    store.toast('Máscara de retoque: ' + errorText(e), 'error')
  }
}

function jobFor(store: Store, id: string, deps: MaskDeps): Promise<void> {
  const running = maskJobs.get(id)
  if (running) return running
  const job = runJob(store, id, deps)
    .catch(() => {})
    .finally(() => maskJobs.delete(id))
  maskJobs.set(id, job)
  return job
}

/** Starts or joins one mask job per photo id and waits for all of them; never fails. */
export async function ensureMasks(store: Store, ids: readonly string[], deps: MaskDeps = PAGE): Promise<void> {
  await Promise.all(ids.map((id) => jobFor(store, id, deps)))
}
