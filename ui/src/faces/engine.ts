// The detector with its runtime and three models, the same code in a face worker and in the page:
// a preview's bytes in, the stored faces out.
import type { Face } from '../types'
import type { Backend } from './backend'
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
export async function startEngine(faceapi: FaceApi, backend: Backend): Promise<string> {
  useOffscreenCanvas(faceapi)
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
  await warmUp(faceapi)
  return tf.getBackend()
}

/**
 * One pass of each model over a blank picture, so that compiling (WebGL's shaders, the WASM
 * engine's optimised code) happens while the models load, not on the first photo.
 */
async function warmUp(faceapi: FaceApi): Promise<void> {
  const blank = faceapi.tf.zeros([64, 64, 3]) as unknown as Parameters<FaceApi['nets']['faceLandmark68Net']['detectLandmarks']>[0]
  try {
    const options = new faceapi.TinyFaceDetectorOptions({ inputSize: INPUT_PRECISE, scoreThreshold: SCORE_THRESHOLD })
    await faceapi.nets.tinyFaceDetector.locateFaces(blank, options)
    await faceapi.nets.faceLandmark68Net.detectLandmarks(blank)
    await faceapi.nets.faceRecognitionNet.computeFaceDescriptor(blank)
  } finally {
    (blank as unknown as { dispose(): void }).dispose()
  }
}

// One canvas for every preview: canvases are freed only when collected, and a new 2048-pixel one
// per photo grows the process by hundreds of MB before the collector sees any pressure.
let canvas: ReturnType<typeof surface> | null = null

/** The faces of one preview (its file's bytes), measured and rounded as stored. */
export async function detectIn(faceapi: FaceApi, bytes: BlobPart, precise: boolean): Promise<Face[]> {
  const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }))
  const c = (canvas ??= surface(bmp.width, bmp.height))
  try {
    // a new size clears it; the same size is painted over whole
    c.width = bmp.width
    c.height = bmp.height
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
