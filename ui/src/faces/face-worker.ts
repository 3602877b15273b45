// One face worker: its own runtime and models, one photo at a time, answers by job id.
import * as faceapi from '@vladmandic/face-api'
import { detectIn, runtimeOf, startEngine } from './engine'
import type { FromWorker, ToWorker } from './pool'

const scope = self as unknown as { postMessage(m: FromWorker): void; onmessage: ((e: MessageEvent<ToWorker>) => void) | null }
const text = (e: unknown) => (e instanceof Error ? e.message : String(e))
// A runtime that trapped may have left its memory half-written: the pool replaces this worker.
const trapped = (e: unknown) => e instanceof WebAssembly.RuntimeError

let started: Promise<string> | null = null

scope.onmessage = async ({ data: m }) => {
  if (m.type === 'init') {
    started ??= startEngine(faceapi, m.backend, () => scope.postMessage({ type: 'starting' }))
    try {
      scope.postMessage({ type: 'ready', backend: await started })
    } catch (e) {
      scope.postMessage({ type: 'failed', error: text(e), trapped: trapped(e) })
    }
  } else if (m.type === 'detect') {
    try {
      await started
      scope.postMessage({ type: 'faces', id: m.id, faces: await detectIn(faceapi, m.bytes, m.precise) })
    } catch (e) {
      scope.postMessage({ type: 'error', id: m.id, error: text(e), trapped: trapped(e) })
    }
  } else if (m.type === 'tensors') {
    scope.postMessage({ type: 'tensors', id: m.id, count: runtimeOf(faceapi).memory().numTensors })
  }
}
