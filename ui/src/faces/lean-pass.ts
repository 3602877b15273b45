// The face detector's forward pass with the library's own operations in the library's order, but
// each intermediate tensor freed as soon as the next operation has read it. The library keeps every
// layer's output alive until the whole pass ends; at input 608 its first layer alone holds five
// tensors of 23 MB, and the WASM runtime's memory never shrinks from its highest mark. The same
// operations on the same values give the same numbers, bit for bit.
import type { FaceApi } from './engine'

type Tensor = { dispose(): void; div(n: number): Tensor }
interface ConvParams { filters: Tensor; bias: Tensor }
interface SeparableParams { depthwise_filter: Tensor; pointwise_filter: Tensor; bias: Tensor }
interface Params {
  conv0: ConvParams
  conv1: SeparableParams; conv2: SeparableParams; conv3: SeparableParams; conv4: SeparableParams; conv5: SeparableParams
  conv6?: SeparableParams; conv7?: SeparableParams
  conv8: ConvParams
}
interface Ops {
  scalar(v: number): Tensor
  mul(a: Tensor, b: Tensor): Tensor
  sub(a: Tensor, b: Tensor): Tensor
  add(a: Tensor, b: Tensor): Tensor
  relu(a: Tensor): Tensor
  cast(a: Tensor, dtype: string): Tensor
  pad(a: Tensor, p: number[][]): Tensor
  conv2d(a: Tensor, f: Tensor, strides: number[], pad: string): Tensor
  separableConv2d(a: Tensor, d: Tensor, p: Tensor, strides: number[], pad: string): Tensor
  maxPool(a: Tensor, size: number[], strides: number[], pad: string): Tensor
}
interface NetInput { toBatchTensor(size: number, centre: boolean): Tensor }
interface Detector {
  params?: Params
  config?: { withSeparableConvs?: boolean; isFirstLayerConv2d?: boolean; meanRgb?: number[]; filterSizes?: number[] }
  forwardInput(input: NetInput, inputSize: number): Tensor
}

type Pass = Detector['forwardInput']
/** The library's own pass of each detector the lean one replaced, for automated runs to compare. */
const libraryPasses = new WeakMap<object, Pass>()

/** Installs the lean pass on the loaded tiny face detector; false where its layout is not the one this mirrors. */
export function installLeanPass(faceapi: FaceApi): boolean {
  const net = faceapi.nets.tinyFaceDetector as unknown as Detector
  const config = net.config ?? {}
  if (!config.withSeparableConvs || !config.isFirstLayerConv2d || !config.meanRgb) return false
  if (libraryPasses.has(net)) return true
  libraryPasses.set(net, net.forwardInput.bind(net))
  const tf = faceapi.tf as unknown as Ops
  const normalize = faceapi.normalize as unknown as (x: Tensor, mean: number[]) => Tensor
  const meanRgb = config.meanRgb

  /** f of x, x freed. */
  const then = (x: Tensor, f: (t: Tensor) => Tensor) => {
    const y = f(x)
    x.dispose()
    return y
  }
  const conv = (x: Tensor, p: ConvParams) => then(tf.conv2d(x, p.filters, [1, 1], 'valid'), (c) => tf.add(c, p.bias))
  // the library's leaky ReLU: relu(x - 0.1x) + 0.1x; consumes x
  const leaky = (x: Tensor) => {
    const s = tf.scalar(0.10000000149011612)
    const min = tf.mul(x, s)
    s.dispose()
    const r = then(then(x, (t) => tf.sub(t, min)), (d) => tf.relu(d))
    const out = tf.add(r, min)
    r.dispose()
    min.dispose()
    return out
  }
  const separable = (x: Tensor, p: SeparableParams) => {
    const padded = then(x, (t) => tf.pad(t, [[0, 0], [1, 1], [1, 1], [0, 0]]))
    const c = then(padded, (t) => tf.separableConv2d(t, p.depthwise_filter, p.pointwise_filter, [1, 1], 'valid'))
    return leaky(then(c, (t) => tf.add(t, p.bias)))
  }
  const pool = (x: Tensor, strides: number[]) => then(x, (t) => tf.maxPool(t, [2, 2], strides, 'same'))

  net.forwardInput = (input, inputSize) => {
    const params = net.params
    if (!params) throw new Error('TinyYolov2 - load model before inference')
    let x = then(input.toBatchTensor(inputSize, false), (t) => tf.cast(t, 'float32'))
    x = then(x, (t) => normalize(t, meanRgb))
    x = then(x, (t) => t.div(255))
    // the first layer is a plain convolution here ('valid', no ReLU of its own), then the leaky one
    x = pool(leaky(then(x, (t) => conv(t, params.conv0))), [2, 2])
    for (const p of [params.conv1, params.conv2, params.conv3, params.conv4]) x = pool(separable(x, p), [2, 2])
    x = pool(separable(x, params.conv5), [1, 1])
    if (params.conv6) x = separable(x, params.conv6)
    if (params.conv7) x = separable(x, params.conv7)
    return then(x, (t) => conv(t, params.conv8))
  }
  return true
}

/**
 * The largest difference between the library's pass and the lean one on a picture at input 608
 * (null when the lean pass is not installed), and whether both left no tensor behind.
 */
export async function passDifference(faceapi: FaceApi, picture: unknown): Promise<{ diff: number; values: number; leaked: number } | null> {
  const net = faceapi.nets.tinyFaceDetector as unknown as Detector
  const library = libraryPasses.get(net)
  if (!library) return null
  const tf = faceapi.tf as unknown as { memory(): { numTensors: number } }
  const input = (await faceapi.toNetInput(picture as HTMLCanvasElement)) as unknown as NetInput
  const before = tf.memory().numTensors
  const read = async (pass: Pass) => {
    const out = pass(input, 608) as unknown as { data(): Promise<Float32Array>; dispose(): void }
    const values = await out.data()
    out.dispose()
    return values
  }
  const [a, b] = [await read(library), await read(net.forwardInput)]
  let diff = a.length === b.length ? 0 : Infinity
  for (let i = 0; i < a.length; i++) diff = Math.max(diff, Math.abs(a[i] - b[i]))
  return { diff, values: a.length, leaked: tf.memory().numTensors - before }
}
