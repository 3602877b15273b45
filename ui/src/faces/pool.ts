// A pool of face workers, each with its own runtime and models. Photos queue in the page and go to
// whichever worker is free; each answer settles its own photo's promise, so callers keep their
// order. A worker that dies, or whose runtime traps, takes its photo with it: the photo is tried once
// more on a fresh worker.
import type { Face } from '../types'
import type { Backend } from './backend'
import { MODEL_FAILURE } from './measure'

export type ToWorker =
  | { type: 'init'; backend: Backend }
  | { type: 'detect'; id: number; bytes: Uint8Array<ArrayBuffer>; precise: boolean }
  | { type: 'tensors'; id: number }

export type FromWorker =
  | { type: 'ready'; backend: string }
  /** Still starting: the models are in, a warm-up pass is done. */
  | { type: 'starting' }
  /** `trapped`: the runtime itself broke (a WASM trap), not the models or the photo. */
  | { type: 'failed'; error: string; trapped?: boolean }
  | { type: 'faces'; id: number; faces: Face[] }
  | { type: 'error'; id: number; error: string; trapped?: boolean }
  | { type: 'tensors'; id: number; count: number }

/** What the pool needs of a Worker, so that tests can stand in for one. */
export interface WorkerLike {
  postMessage(m: ToWorker): void
  terminate(): void
  addEventListener(type: 'message', fn: (e: { data: FromWorker }) => void): void
  addEventListener(type: 'error' | 'messageerror', fn: (e: Event) => void): void
}

export const MAX_WORKERS = 4
/**
 * A worker must load its runtime and models (and then each warm-up pass) within this, and answer a
 * photo within the other.
 */
export const START_TIMEOUT_MS = 120_000
export const PHOTO_TIMEOUT_MS = 120_000
export const WORKER_STOPPED = 'face worker stopped: '

/**
 * What the page and its face workers may hold together, and what each part holds at its highest
 * (resident, measured in Chromium at input 608: the page with an album about 200 MB; a worker
 * about 260 MB, of which 28 MB are the weights, as many again the runtime's packed copy of them,
 * and most of the rest the detector's first layers, which the WASM runtime keeps once grown).
 */
// The phase's speed comes first: a budget that held the pool to one worker would make a
// 5,000-photo shoot take three times as long on a four-core machine; this one holds four.
export const MEMORY_BUDGET_MB = 1_250
export const PAGE_MEMORY_MB = 200
export const WORKER_MEMORY_MB = 260

/**
 * About one worker per core the page's own thread leaves, at most 4, and no more than the memory
 * budget holds beside the page; always one.
 */
export function poolSize(cores: number | undefined, budgetMB = MEMORY_BUDGET_MB): number {
  const byMemory = Math.floor((budgetMB - PAGE_MEMORY_MB) / WORKER_MEMORY_MB)
  return Math.max(1, Math.min(MAX_WORKERS, (cores ?? 2) - 1, byMemory))
}

interface Job {
  bytes: Uint8Array<ArrayBuffer>
  precise: boolean
  retried: boolean
  resolve(faces: Face[]): void
  reject(e: Error): void
}

interface Slot {
  worker: WorkerLike
  ready: boolean
  job: Job | null
  jobId: number
  timer: ReturnType<typeof setTimeout> | null
}

export interface FacePool {
  readonly backend: string
  detect(bytes: Uint8Array<ArrayBuffer>, precise: boolean): Promise<Face[]>
  /** Live tensors of each worker. */
  tensors(): Promise<number[]>
  /** Workers alive now. */
  size(): number
  stats(): { started: number; deaths: number }
  close(): void
}

function eventText(e: Event): string {
  const message = (e as ErrorEvent).message
  return message ? message : 'the face worker script did not run'
}

/**
 * Starts `size` workers from `spawn` and waits until each has its runtime on `backend` and its
 * models; fails with the first worker's failure, leaving none running.
 */
export async function startPool(spawn: () => WorkerLike, size: number, backend: Backend): Promise<FacePool> {
  let slots: Slot[] = []
  const queue: Job[] = []
  const asked = new Map<number, (count: number) => void>()
  let seq = 0
  let started = 0
  let deaths = 0
  let launching = 0
  let closed = false
  let broken: string | null = null

  /** A worker whose runtime traps while starting gets `retries` fresh ones in its place. */
  function launch(retries = 1): Promise<Slot> {
    return new Promise((resolve, reject) => {
      const worker = spawn()
      const slot: Slot = { worker, ready: false, job: null, jobId: 0, timer: null }
      const fail = (why: string, again = false) => {
        if (slot.timer) clearTimeout(slot.timer)
        worker.terminate()
        if (again && retries > 0 && !closed) launch(retries - 1).then(resolve, reject)
        else reject(new Error(why))
      }
      const watch = () => {
        if (slot.timer) clearTimeout(slot.timer)
        slot.timer = setTimeout(() => fail(`face worker did not start within ${START_TIMEOUT_MS / 1000} s`), START_TIMEOUT_MS)
      }
      watch()
      worker.addEventListener('message', ({ data: m }) => {
        if (!slot.ready) {
          // a slow machine's worker that is still moving gets the time again
          if (m.type === 'starting') watch()
          else if (m.type === 'ready') {
            if (slot.timer) clearTimeout(slot.timer)
            slot.timer = null
            slot.ready = true
            started++
            resolve(slot)
          } else if (m.type === 'failed') {
            fail(m.error, m.trapped)
          }
          return
        }
        answered(slot, m)
      })
      worker.addEventListener('error', (e) => {
        e.preventDefault()
        if (slot.ready) died(slot, eventText(e))
        else fail(eventText(e))
      })
      worker.addEventListener('messageerror', () => {
        if (slot.ready) died(slot, 'an answer could not be read')
      })
      worker.postMessage({ type: 'init', backend })
    })
  }

  function give(slot: Slot, job: Job): void {
    slot.job = job
    slot.jobId = ++seq
    slot.timer = setTimeout(() => died(slot, `no answer within ${PHOTO_TIMEOUT_MS / 1000} s`), PHOTO_TIMEOUT_MS)
    slot.worker.postMessage({ type: 'detect', id: slot.jobId, bytes: job.bytes, precise: job.precise })
  }

  function pump(): void {
    for (const slot of slots) {
      if (queue.length === 0) return
      if (slot.ready && !slot.job) give(slot, queue.shift()!)
    }
  }

  function answered(slot: Slot, m: FromWorker): void {
    if (m.type === 'tensors') {
      asked.get(m.id)?.(m.count)
      asked.delete(m.id)
      return
    }
    if ((m.type !== 'faces' && m.type !== 'error') || !slot.job || m.id !== slot.jobId) return
    if (m.type === 'error' && m.trapped) return died(slot, m.error)
    const job = slot.job
    if (slot.timer) clearTimeout(slot.timer)
    slot.timer = null
    slot.job = null
    if (m.type === 'faces') job.resolve(m.faces)
    else job.reject(new Error(m.error))
    pump()
  }

  function giveUp(why: string): void {
    broken = why
    for (const job of queue.splice(0)) job.reject(new Error(why))
  }

  function died(slot: Slot, why: string): void {
    if (!slots.includes(slot)) return
    deaths++
    if (slot.timer) clearTimeout(slot.timer)
    slot.worker.terminate()
    slots = slots.filter((s) => s !== slot)
    let retry: Job | null = null
    if (slot.job) {
      if (slot.job.retried) slot.job.reject(new Error(WORKER_STOPPED + why))
      else retry = { ...slot.job, retried: true }
    }
    if (closed) return
    launching++
    launch().then((fresh) => {
      launching--
      if (closed) return fresh.worker.terminate()
      slots.push(fresh)
      if (retry) give(fresh, retry)
      pump()
    }, (e: Error) => {
      launching--
      retry?.reject(new Error(WORKER_STOPPED + e.message))
      // With no worker left the runtime cannot be had any more: the face phase stops as for models.
      if (slots.length === 0 && launching === 0) giveUp(MODEL_FAILURE + e.message)
    })
    pump()
  }

  const first = await Promise.allSettled(Array.from({ length: size }, launch))
  slots = first.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []))
  const failure = first.find((r) => r.status === 'rejected')
  if (failure) {
    for (const s of slots) s.worker.terminate()
    throw (failure as PromiseRejectedResult).reason
  }

  return {
    backend,
    detect(bytes, precise) {
      return new Promise((resolve, reject) => {
        if (broken || closed) return reject(new Error(broken ?? 'face workers closed'))
        queue.push({ bytes, precise, retried: false, resolve, reject })
        pump()
      })
    },
    tensors: () => Promise.all(slots.map((s) => new Promise<number>((resolve) => {
      const id = ++seq
      asked.set(id, resolve)
      s.worker.postMessage({ type: 'tensors', id })
    }))),
    size: () => slots.length,
    stats: () => ({ started, deaths }),
    close() {
      closed = true
      for (const s of slots) {
        if (s.timer) clearTimeout(s.timer)
        s.job?.reject(new Error('face workers closed'))
        s.worker.terminate()
      }
      slots = []
      giveUp('face workers closed')
    },
  }
}
