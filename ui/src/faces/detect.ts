// Face measurement in the page. The detector runs in a pool of face workers on the runtime's WASM
// backend, or in the page on WebGL when the view has a real GPU (see backend.ts); either way
// `detectFaces` hands over a preview and awaits its faces, so the store is written only here.
import type { Face, Photo } from '../types'
import { api, loadBitmap, loadImage } from '../native/client'
import { chooseBackend, forcedBackend, webglRenderer, type Backend } from './backend'
import { detectIn, runtimeOf, startEngine, type FaceApi } from './engine'
import { passDifference } from './lean-pass'
import { MODEL_FAILURE, HISTOGRAM_SIDE, context2d, histogramBins, surface, type Histogram } from './measure'
import { poolSize, startPool, type FacePool, type WorkerLike } from './pool'
import workerUrl from './face-worker.ts?worker&url'

export * from './measure'
export { runtimeOf } from './engine'

/** Where the detector runs: its own workers, or the page. */
export type Place = 'workers' | 'page'

/** The loaded detector, as every caller of `loadModels` shares it. */
export interface Detector {
  backend: string
  place: Place
  /** Photos worth handing it at once: each worker's next photo waits beside it, the page takes one. */
  inFlight: number
  detect(bytes: Uint8Array<ArrayBuffer>, precise: boolean): Promise<Face[]>
  tensors(): Promise<number>
  pool: FacePool | null
  close(): void
}

/** The face worker's script, served from our origin. */
export const FACE_WORKER_URL = workerUrl

/**
 * The pixels a histogram counts: the image scaled to at most 320 pixels on its longer side.
 * `version` is the one the screens show the image under, so that its decoded copy serves both.
 */
export async function histogramPixels(path: string, version?: number | null): Promise<Uint8ClampedArray> {
  const img = await loadImage(path, version)
  const w = img.naturalWidth
  const h = img.naturalHeight
  const s = Math.min(1, HISTOGRAM_SIDE / Math.max(w, h))
  const c = surface(Math.round(w * s), Math.round(h * s))
  if (c.width === 0 || c.height === 0) return new Uint8ClampedArray(0)
  const ctx = context2d(c)
  // Drawn smaller straight from the element, the view may decode the image at a reduced scale,
  // which changes the pixels: it is copied whole first and scaled from that copy.
  let source: CanvasImageSource | OffscreenCanvas = img
  if (s < 1) {
    source = surface(w, h)
    context2d(source).drawImage(img, 0, 0)
  }
  ctx.drawImage(source as CanvasImageSource, 0, 0, c.width, c.height)
  return ctx.getImageData(0, 0, c.width, c.height).data
}

/** Colour histogram of a cached image (the sidebar's, of the active photo's thumbnail). */
export async function histogram(path: string, version?: number | null): Promise<Histogram> {
  return histogramBins(await histogramPixels(path, version))
}

function modelFailure(e: unknown): Error {
  const text = e instanceof Error ? e.message : String(e)
  return new Error(text.startsWith(MODEL_FAILURE) ? text : MODEL_FAILURE + text, { cause: e })
}

function spawnWorker(): WorkerLike {
  return new Worker(FACE_WORKER_URL, { type: 'module', name: 'faces' }) as unknown as WorkerLike
}

async function workerDetector(backend: Backend, size: number): Promise<Detector> {
  const pool = await startPool(spawnWorker, size, backend)
  return {
    backend, place: 'workers', pool,
    get inFlight() { return 2 * Math.max(1, pool.size()) },
    detect: (bytes, precise) => pool.detect(bytes, precise),
    tensors: async () => (await pool.tensors()).reduce((a, b) => a + b, 0),
    close: () => pool.close(),
  }
}

async function pageDetector(backend: Backend): Promise<Detector> {
  // The library is its own chunk, parsed only here.
  const faceapi: FaceApi = await import('@vladmandic/face-api')
  const name = await startEngine(faceapi, backend)
  // One detection at a time in the page.
  let queue: Promise<unknown> = Promise.resolve()
  return {
    backend: name, place: 'page', pool: null, inFlight: 1,
    detect(bytes, precise) {
      const run = queue.then(() => detectIn(faceapi, bytes, precise))
      queue = run.catch(() => undefined)
      return run
    },
    tensors: async () => runtimeOf(faceapi).memory().numTensors,
    close: () => undefined,
  }
}

// What the shell tells the page (see the window's page script): a forced backend, and the cores
// the program may use, which WebKit's navigator.hardwareConcurrency does not tell.
const hint = globalThis as { __qxFaceBackend?: unknown; __qxCores?: unknown }
const cores = () => (typeof hint.__qxCores === 'number' ? hint.__qxCores : navigator.hardwareConcurrency)

/** The automatic choice: WebGL in the page on a real GPU, else WASM in the workers. */
function automatic(): { backend: Backend; place: Place } {
  const forced = forcedBackend(hint.__qxFaceBackend)
  const backend = chooseBackend(forced, forced ? null : webglRenderer())
  return { backend, place: backend === 'wasm' ? 'workers' : 'page' }
}

/** A detector asked for by an automated run; `workers` overrides the pool's size. */
export interface Choice { backend: Backend; place: Place; workers?: number }

let chosen: Choice | null = null
let models: Promise<Detector> | null = null
let loaded: Detector | null = null

/**
 * Loads the detector once; every caller gets the same load. A failed load is forgotten so that the
 * next call tries again; every failure starts with MODEL_FAILURE.
 */
export function loadModels(): Promise<Detector> {
  if (models) return models
  const load = start()
  models = load
  load.then((d) => { if (models === load) loaded = d }, () => { if (models === load) models = null })
  return load
}

async function start(): Promise<Detector> {
  try {
    const { backend, place } = chosen ?? automatic()
    const d = place === 'workers'
      ? await workerDetector(backend, chosen?.workers ?? (backend === 'webgl' ? 1 : poolSize(cores())))
      : await pageDetector(backend)
    return d
  } catch (e) {
    throw modelFailure(e)
  }
}

/** Replaces the detector by one on `backend` in `place` (automated runs compare them); null: automatic. */
export async function useDetector(choice: Choice | null): Promise<void> {
  const old = models
  models = null
  loaded = null
  chosen = choice
  if (old) (await old.catch(() => null))?.close()
}

/** The runtime's backend once the detector is loaded ("webgl", "wasm", "cpu"), else null. */
export async function backendName(): Promise<string | null> {
  if (!models) return null
  try {
    return (await models).backend
  } catch {
    return null
  }
}

/** How many photos to hand the loaded detector at once (1 before it is loaded). */
export function detectionsInFlight(): number {
  return loaded?.inFlight ?? 1
}

/** The faces of a photo's reduced preview, as stored. Failures pass to the caller. */
export async function detectFaces(photo: Pick<Photo, 'preview'>, precise = true): Promise<Face[]> {
  const load = loadModels()
  const d = await load
  if (!photo.preview) throw new Error('photo has no preview')
  const bytes = await api.readCached(photo.preview)
  try {
    return await d.detect(bytes, precise)
  } catch (e) {
    // Workers that can no longer start: the next load starts afresh.
    if (e instanceof Error && e.message.startsWith(MODEL_FAILURE) && models === load) {
      models = null
      loaded = null
    }
    throw e
  }
}

/**
 * For automated runs, with the detector in the page: how far the lean detector pass is from the
 * library's own on a cached picture (see lean-pass.ts).
 */
export async function leanPassDifference(path: string): Promise<Awaited<ReturnType<typeof passDifference>>> {
  const d = await loadModels()
  if (d.place !== 'page') throw new Error('the detector is not in the page')
  const faceapi: FaceApi = await import('@vladmandic/face-api')
  const bmp = await loadBitmap(path)
  try {
    const c = surface(bmp.width, bmp.height)
    context2d(c).drawImage(bmp, 0, 0)
    return await passDifference(faceapi, c)
  } finally {
    bmp.close()
  }
}
