import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  PHOTO_TIMEOUT_MS, START_TIMEOUT_MS, WORKER_STOPPED, startPool, type FromWorker, type ToWorker, type WorkerLike,
} from '../../src/faces/pool'
import { MODEL_FAILURE } from '../../src/faces/measure'
import type { Face } from '../../src/types'

type Start = 'ready' | 'fails' | 'traps' | 'no script' | 'silent'

/**
 * A stand-in worker: starts as told, then answers each photo when the test says, with the faces
 * `[{ score: <first byte> }]`, an error, or by dying.
 */
class FakeWorker implements WorkerLike {
  static all: FakeWorker[] = []
  listeners: Record<string, ((e: any) => void)[]> = { message: [], error: [], messageerror: [] }
  jobs: { id: number; byte: number }[] = []
  terminated = false
  constructor(public start: Start) { FakeWorker.all.push(this) }
  addEventListener(type: string, fn: (e: any) => void) { this.listeners[type].push(fn) }
  send(m: FromWorker) { queueMicrotask(() => { if (!this.terminated) this.listeners.message.forEach((f) => f({ data: m })) }) }
  postMessage(m: ToWorker) {
    if (m.type === 'init') {
      if (this.start === 'ready') this.send({ type: 'ready', backend: 'wasm' })
      if (this.start === 'fails') this.send({ type: 'failed', error: 'the WASM runtime did not start' })
      if (this.start === 'traps') this.send({ type: 'failed', error: 'Unreachable code should not be executed', trapped: true })
      if (this.start === 'no script') queueMicrotask(() => this.die(''))
    } else if (m.type === 'detect') {
      this.jobs.push({ id: m.id, byte: m.bytes[0] })
    }
  }
  terminate() { this.terminated = true }
  answer(byte: number) {
    const job = this.jobs.find((j) => j.byte === byte)!
    this.jobs = this.jobs.filter((j) => j !== job)
    this.send({ type: 'faces', id: job.id, faces: [{ score: byte } as Face] })
  }
  fail(byte: number, error: string, trapped = false) {
    const job = this.jobs.find((j) => j.byte === byte)!
    this.send({ type: 'error', id: job.id, error, trapped })
  }
  die(message: string) {
    this.listeners.error.forEach((f) => f(Object.assign(new Event('error'), { message })))
  }
}

const photo = (byte: number) => new Uint8Array([byte])
const settle = () => new Promise((r) => setTimeout(r, 0))
const holding = (byte: number) => FakeWorker.all.find((w) => !w.terminated && w.jobs.some((j) => j.byte === byte))!
/** Workers start as the list says, in turn; later ones start ready. */
const spawner = (starts: Start[] = []) => () => new FakeWorker(starts.shift() ?? 'ready')
const scores = (p: Promise<Face[]>) => p.then((faces) => faces.map((f) => f.score))

afterEach(() => {
  FakeWorker.all = []
  vi.useRealTimers()
})

describe('the face worker pool', () => {
  it('keeps one photo per worker, queues the rest, and settles each photo with its own answer', async () => {
    const pool = await startPool(spawner(), 2, 'wasm')
    expect(pool.size()).toBe(2)
    const results = [1, 2, 3].map((b) => scores(pool.detect(photo(b), true)))
    await settle()
    expect(FakeWorker.all.map((w) => w.jobs.map((j) => j.byte))).toEqual([[1], [2]])
    holding(2).answer(2)
    await settle()
    // the freed worker takes the queued photo
    expect(FakeWorker.all.map((w) => w.jobs.map((j) => j.byte))).toEqual([[1], [3]])
    holding(3).answer(3)
    holding(1).answer(1)
    expect(await Promise.all(results)).toEqual([[1], [2], [3]])
    expect(pool.stats()).toEqual({ started: 2, deaths: 0 })
  })

  it('passes a detection error to its photo only', async () => {
    const pool = await startPool(spawner(), 1, 'wasm')
    const bad = pool.detect(photo(1), true)
    const good = scores(pool.detect(photo(2), true))
    await settle()
    holding(1).fail(1, 'The source image could not be decoded.')
    await expect(bad).rejects.toThrow('The source image could not be decoded.')
    await settle()
    holding(2).answer(2)
    expect(await good).toEqual([2])
  })

  it.each([
    ['its runtime or models fail to load', ['ready', 'fails'], 'the WASM runtime did not start'],
    ['its script does not run', ['no script'], 'the face worker script did not run'],
  ] as [string, Start[], string][])('fails to start when a worker %s, leaving none running', async (_, starts, text) => {
    await expect(startPool(spawner(starts), 2, 'wasm')).rejects.toThrow(text)
    expect(FakeWorker.all.every((w) => w.terminated)).toBe(true)
  })

  it.each([
    ['a worker whose runtime traps while starting is replaced once', ['traps'], null],
    ['two traps in a row fail the start', ['traps', 'traps'], 'Unreachable code should not be executed'],
  ] as [string, Start[], string | null][])('%s', async (_, starts, text) => {
    const started = startPool(spawner(starts), 1, 'wasm')
    if (text) {
      await expect(started).rejects.toThrow(text)
      expect(FakeWorker.all.every((w) => w.terminated)).toBe(true)
      return
    }
    const pool = await started
    expect(pool.size()).toBe(1)
    expect(FakeWorker.all.map((w) => w.terminated)).toEqual([true, false])
    const result = scores(pool.detect(photo(1), true))
    await settle()
    holding(1).answer(1)
    expect(await result).toEqual([1])
  })

  it('replaces a worker whose runtime traps on a photo and tries the photo on the fresh one', async () => {
    const pool = await startPool(spawner(), 1, 'wasm')
    const result = scores(pool.detect(photo(1), true))
    await settle()
    const first = holding(1)
    first.fail(1, 'Unreachable code should not be executed', true)
    await settle()
    expect(first.terminated).toBe(true)
    holding(1).answer(1)
    expect(await result).toEqual([1])
    expect(pool.stats()).toEqual({ started: 2, deaths: 1 })
  })

  it('fails to start when a worker never answers', async () => {
    vi.useFakeTimers()
    const started = startPool(spawner(['silent']), 1, 'wasm')
    const failed = expect(started).rejects.toThrow(`face worker did not start within ${START_TIMEOUT_MS / 1000} s`)
    await vi.advanceTimersByTimeAsync(START_TIMEOUT_MS)
    await failed
    expect(FakeWorker.all[0].terminated).toBe(true)
  })

  it('gives a worker that reports its start moving the time again, and fails it once it falls silent', async () => {
    vi.useFakeTimers()
    const started = startPool(spawner(['silent']), 1, 'wasm')
    const failed = expect(started).rejects.toThrow(`face worker did not start within ${START_TIMEOUT_MS / 1000} s`)
    const worker = FakeWorker.all[0]
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(START_TIMEOUT_MS - 1000)
      worker.send({ type: 'starting' })
    }
    expect(worker.terminated).toBe(false)
    await vi.advanceTimersByTimeAsync(START_TIMEOUT_MS)
    await failed
    expect(worker.terminated).toBe(true)
  })

  it('tries the photo of a worker that died once more on a fresh worker, then gives it up', async () => {
    const pool = await startPool(spawner(), 2, 'wasm')
    const once = scores(pool.detect(photo(1), true))
    const twice = pool.detect(photo(2), true)
    await settle()
    const [first, second] = [holding(1), holding(2)]
    first.die('out of memory')
    await settle()
    const fresh = FakeWorker.all[2]
    expect(first.terminated).toBe(true)
    expect(fresh.jobs.map((j) => j.byte)).toEqual([1])
    fresh.answer(1)
    expect(await once).toEqual([1])

    second.die('out of memory')
    await settle()
    FakeWorker.all[3].die('out of memory again')
    await expect(twice).rejects.toThrow(WORKER_STOPPED + 'out of memory again')
    // a per-photo failure: the face phase goes on with the next photo
    await expect(twice).rejects.not.toThrow(/model/)
    await settle()
    expect(pool.size()).toBe(2)
    expect(pool.stats()).toEqual({ started: 5, deaths: 3 })
    const after = scores(pool.detect(photo(3), true))
    await settle()
    holding(3).answer(3)
    expect(await after).toEqual([3])
  })

  it('counts a worker silent on a photo as dead', async () => {
    vi.useFakeTimers()
    const pool = await startPool(spawner(), 1, 'wasm')
    const result = scores(pool.detect(photo(1), true))
    await vi.advanceTimersByTimeAsync(PHOTO_TIMEOUT_MS)
    expect(FakeWorker.all[0].terminated).toBe(true)
    holding(1).answer(1)
    expect(await result).toEqual([1])
  })

  it('stops as for the models when no worker can be started any more', async () => {
    const pool = await startPool(spawner(['ready', 'fails']), 1, 'wasm')
    const lost = pool.detect(photo(1), true)
    const queued = pool.detect(photo(2), true)
    await settle()
    holding(1).die('crashed')
    await expect(lost).rejects.toThrow(WORKER_STOPPED + 'the WASM runtime did not start')
    await expect(queued).rejects.toThrow(MODEL_FAILURE + 'the WASM runtime did not start')
    await expect(pool.detect(photo(3), true)).rejects.toThrow(MODEL_FAILURE)
  })
})
