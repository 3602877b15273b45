// The detector with its runtime and three models, the same code in a face worker and in the page:
// a preview's bytes in, the stored faces out.
import type { Face } from '../types'
import type { Backend } from './backend'
import { installLeanPass } from './lean-pass'
import {
  INPUT_NORMAL, INPUT_PRECISE, MODELS_URL, SCORE_THRESHOLD, context2d, faceSharpness, surface, toFaces,
} from './measure'

export type FaceApi = typeof import('@vladmandic/face-api')

/** Where the runtime's WASM binaries are served: embedded assets of our own origin. */
export const WASM_URL = '/wasm/'

/** The parts of the bundled runtime we call; the library's own types list fewer than it exports. */
export interface Runtime {
  setBackend(name: string): Promise<boolean>
  ready(): Promise<void>
  getBackend(): string
  memory(): { numTensors: number }
  env(): { set(flag: string, value: unknown): void }
  setWasmPaths(prefix: string): void
}

export const runtimeOf = (faceapi: FaceApi) => faceapi.tf as unknown as Runtime

/**
 * The library's canvases become OffscreenCanvas, which a worker has and the page has too; so a
 * worker and the page crop and scale the faces with the same code and give the same answers.
 */
function useOffscreenCanvas(faceapi: FaceApi): void {
  if (typeof OffscreenCanvas === 'undefined') return
  const none = class {}
  const unsupported = () => { throw new Error('no image elements here') }
  faceapi.env.setEnv({
    Canvas: OffscreenCanvas,
    CanvasRenderingContext2D: OffscreenCanvasRenderingContext2D,
    Image: none,
    ImageData,
    Video: none,
    createCanvasElement: () => new OffscreenCanvas(1, 1),
    createImageElement: unsupported,
    createVideoElement: unsupported,
    fetch: (url: string, init?: RequestInit) => fetch(url, init),
    readFile: unsupported,
  } as unknown as Parameters<FaceApi['env']['setEnv']>[0])
}

/**
 * Starts the runtime on `backend` and loads the three models. WebGL that cannot start leaves the
 * runtime's default; WASM that cannot start fails, as a model file that cannot load does.
 */
export async function startEngine(faceapi: FaceApi, backend: Backend, progress: () => void = () => undefined): Promise<string> {
  useOffscreenCanvas(faceapi)
  settleOnFailure(faceapi)
  const tf = runtimeOf(faceapi)
  if (backend === 'wasm') {
    // One thread per runtime: the face workers are the parallelism.
    tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false)
    tf.setWasmPaths(WASM_URL)
    if (!(await tf.setBackend('wasm'))) throw new Error('the WASM runtime did not start')
  } else {
    try {
      await tf.setBackend('webgl')
    } catch {
      // The runtime's default backend is used.
    }
  }
  await tf.ready()
  await Promise.all([
    faceapi.nets.tinyFaceDetector.loadFromUri(MODELS_URL),
    faceapi.nets.faceLandmark68Net.loadFromUri(MODELS_URL),
    faceapi.nets.faceRecognitionNet.loadFromUri(MODELS_URL),
  ])
  installLeanPass(faceapi)
  progress()
  // WebGL's cost is compiling its shaders, which one pass does; WASM's code tiers up over several
  await warmUp(faceapi, backend === 'wasm' ? WARM_PASSES : 1, progress)
  return tf.getBackend()
}

/**
 * The library's chained tasks are thenables whose `then` takes no failure handler: a step that
 * throws (the runtime trapping, say) leaves whoever awaits the task waiting for ever, and the
 * worker silent until its photo's time runs out. Their shared `then` is made to pass failures on.
 */
export function settleOnFailure(faceapi: FaceApi): void {
  type Settling = { then(this: { run(): Promise<unknown> }, ok?: (v: unknown) => unknown, fail?: (e: unknown) => unknown): Promise<unknown> }
  ;(faceapi.ComposableTask.prototype as unknown as Settling).then = function (ok, fail) {
    return this.run().then(ok, fail)
  }
}

/** Warm-up passes at most; each costs about one photo once the code is fast. */
export const WARM_PASSES = 4
/** The size of the blank picture the warm-up passes draw: a preview's. */
const WARM_SIDE = [2048, 1365] as const

/**
 * One photo's way through the three models on a blank preview-sized picture: the detector at
 * input 608 from a canvas, then the landmark and descriptor models on a face-sized crop of it, as
 * the library crops a found face. The shapes the runtime sees are a real photo's.
 */
async function warmPass(faceapi: FaceApi): Promise<void> {
  const c = previewCanvas(...WARM_SIDE)
  const g = context2d(c)
  g.fillStyle = '#808080'
  g.fillRect(0, 0, c.width, c.height)
  const input = c as unknown as HTMLCanvasElement
  const options = new faceapi.TinyFaceDetectorOptions({ inputSize: INPUT_PRECISE, scoreThreshold: SCORE_THRESHOLD })
  await faceapi.detectAllFaces(input, options)
  const [face] = await faceapi.extractFaces(input, [new faceapi.Rect(c.width / 3, c.height / 4, 300, 300)])
  await faceapi.nets.faceLandmark68Net.detectLandmarks(face)
  await faceapi.nets.faceRecognitionNet.computeFaceDescriptor(face)
}

/**
 * Runs the warm-up pass until one is no faster than the one before (at most `passes`). The
 * engines compile a function's fast code only after it has run a while, and in the background: a
 * single pass left the first photos to run on the slow code, several seconds each.
 */
async function warmUp(faceapi: FaceApi, passes: number, progress: () => void): Promise<void> {
  let last = Infinity
  for (let i = 0; i < passes; i++) {
    const t0 = performance.now()
    await warmPass(faceapi)
    progress()
    const took = performance.now() - t0
    if (took > last * 0.8) return
    last = took
  }
}

// One canvas for every preview: canvases are freed only when collected, and a new 2048-pixel one
// per photo grows the process by hundreds of MB before the collector sees any pressure.
let canvas: ReturnType<typeof surface> | null = null

/** The one canvas, at `w` x `h` (a new size clears it; the same size is painted over whole). */
function previewCanvas(w: number, h: number): ReturnType<typeof surface> {
  const c = (canvas ??= surface(w, h))
  c.width = w
  c.height = h
  return c
}

/** The faces of one preview (its file's bytes), measured and rounded as stored. */
export async function detectIn(faceapi: FaceApi, bytes: BlobPart, precise: boolean): Promise<Face[]> {
  const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }))
  const c = previewCanvas(bmp.width, bmp.height)
  try {
    context2d(c).drawImage(bmp, 0, 0)
  } finally {
    bmp.close()
  }
  const options = new faceapi.TinyFaceDetectorOptions({
    inputSize: precise ? INPUT_PRECISE : INPUT_NORMAL,
    scoreThreshold: SCORE_THRESHOLD,
  })
  const input = c as unknown as HTMLCanvasElement
  const found = await faceapi.detectAllFaces(input, options).withFaceLandmarks().withFaceDescriptors()
  return toFaces(found, c.width, c.height, (box) => faceSharpness(c, box))
}
