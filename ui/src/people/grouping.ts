import { shallowRef } from 'vue'
import type { Photo } from '../types'
import { clusterPacked, packFaces, unpackPeople, type PackedPerson, type Person } from './cluster'

/** Below this many faces the album is grouped on the page at once: a worker's round trip is not worth it. */
export const WORKER_FACES = 2000

export interface ClusterAnswer { job: number; people: PackedPerson[] }

export interface ClusterWorker {
  postMessage(m: { job: number; faces: ReturnType<typeof packFaces>['packed'] }, transfer: Transferable[]): void
  addEventListener(type: 'message', fn: (e: { data: ClusterAnswer }) => void): void
  addEventListener(type: 'error' | 'messageerror', fn: (e: unknown) => void): void
  terminate(): void
}

function spawnWorker(): ClusterWorker | null {
  if (typeof Worker !== 'function') return null
  return new Worker(new URL('./cluster-worker.ts', import.meta.url), { type: 'module', name: 'people' }) as unknown as ClusterWorker
}

/** Runs `fn` once the page has drawn its next frame (soon, where there are no frames). */
function afterNextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(fn, 0))
  else setTimeout(fn, 0)
}

const facesIn = (photos: readonly Photo[]) => {
  let n = 0
  for (const p of photos) if (Array.isArray(p.faces)) n += p.faces.length
  return n
}

/** What a grouping is of: the album's list, its change count and its length (the list may grow in place). */
interface Key { photos: readonly Photo[]; version: number; count: number }
const same = (a: Key | null, b: Key) => !!a && a.photos === b.photos && a.version === b.version && a.count === b.count

interface Job extends Key {
  job: number
  faces: ReturnType<typeof packFaces>
}

/**
 * The people of an album, as clusterFaces groups them. A large album is grouped in a worker, so
 * that thousands of faces are not on the way to its first cards: until the answer comes, `of`
 * gives the album's previous people (none for a new album), and the reactive reader sees the
 * answer when it comes. The faces are packed for the worker after the next frame (`later`), so
 * that the copy does not hold back the album's first cards either. Only the newest request is
 * sent once a worker is busy; when the worker fails, the album is grouped on the page.
 */
export function peopleGrouping(
  spawn: () => ClusterWorker | null = spawnWorker, workerFaces = WORKER_FACES, later: (fn: () => void) => void = afterNextFrame,
) {
  const shown = shallowRef<(Key & { people: Person[] }) | null>(null)
  let worker: ClusterWorker | null | undefined
  let wanted: Key | null = null
  let sent: Job | null = null
  let queued: Job | null = null
  let jobs = 0

  const show = (j: Job, people: Person[]) => { shown.value = { photos: j.photos, version: j.version, count: j.count, people } }
  const onPage = (j: Job) => unpackPeople(clusterPacked(j.faces.packed), j.photos, j.faces)

  function send(j: Job) {
    sent = j
    // The descriptors cross without a copy; the job keeps the faces themselves to map the answer back.
    const faces = { ...j.faces.packed }
    j.faces = { ...j.faces, packed: { ...faces, descriptors: new Float64Array(0) } }
    ;(worker as ClusterWorker).postMessage({ job: j.job, faces }, [faces.descriptors.buffer])
  }
  function failed() {
    worker?.terminate()
    worker = null
    const lost = queued ?? sent
    sent = queued = null
    if (lost) show(lost, onPage({ ...lost, faces: packFaces(lost.photos) }))
  }
  function started(): ClusterWorker | null {
    if (worker !== undefined) return worker
    try {
      worker = spawn()
    } catch {
      worker = null
    }
    worker?.addEventListener('message', ({ data }) => {
      const j = sent
      sent = null
      if (j && j.job === data.job) show(j, unpackPeople(data.people, j.photos, j.faces))
      if (queued) { const next = queued; queued = null; send(next) }
    })
    worker?.addEventListener('error', failed)
    worker?.addEventListener('messageerror', failed)
    return worker
  }

  return {
    /** Whether the newest people asked for are still being grouped (read it after `of`). */
    waiting: () => !!wanted && !same(shown.value, wanted),
    /** The people of `photos` at change count `version` (reactive). */
    of(photos: readonly Photo[], version: number): Person[] {
      const key = { photos, version, count: photos.length }
      const r = shown.value
      if (same(r, key)) return (r as { people: Person[] }).people
      const previous = r && r.photos === photos ? r.people : []
      if (same(wanted, key)) return previous
      if (facesIn(photos) < workerFaces || !started()) {
        wanted = null
        return onPage({ ...key, job: ++jobs, faces: packFaces(photos) })
      }
      wanted = key
      later(() => {
        // A newer request, or a small album opened meanwhile, has taken its place.
        if (!same(wanted, key)) return
        const j: Job = { ...key, job: ++jobs, faces: packFaces(photos) }
        if (j.faces.faces.length < workerFaces || !worker) {
          wanted = null
          show(j, onPage(j))
        } else if (sent) queued = j
        else send(j)
      })
      return previous
    },
  }
}
