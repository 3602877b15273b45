import { beforeEach, describe, expect, it, vi } from 'vitest'
import {
  eyeAspect, greyOf, histogramBins, laplacianVariance, toFaces, MODEL_FAILURE, type PixelBox, type RawDetection,
} from '../../src/faces/detect'

// Closed eyes are covered here and in the classification's tests only: no sample photo shows them,
// so the detector's eye ratio on real closed eyes is not checked automatically (check it by hand
// once on a real shoot).
describe('eyeAspect', () => {
  // corner, two upper-lid points, corner, two lower-lid points
  const eye = (lid: number, across = 3) =>
    [{ x: 0, y: 0 }, { x: 1, y: -lid }, { x: 2, y: -lid }, { x: across, y: 0 }, { x: 2, y: lid }, { x: 1, y: lid }]
  it.each([
    ['an open eye', eye(1), 4 / 6],
    ['a nearly closed eye', eye(0.2), 0.8 / 6],
    ['coincident corners take 1 as the denominator', eye(1, 0), 4],
  ])('%s', (_, points, want) => {
    expect(eyeAspect(points)).toBeCloseTo(want, 12)
  })
  it('counts a nearly closed eye below the closed-eye limit', () => {
    expect(eyeAspect(eye(0.2))).toBeLessThan(0.19)
  })
})

describe('laplacianVariance', () => {
  const N = 160
  const inner = 158 * 158
  const image = (f: (x: number, y: number) => number) => {
    const g = new Float64Array(N * N)
    for (let y = 0; y < N; y++) for (let x = 0; x < N; x++) g[y * N + x] = f(x, y)
    return g
  }
  it.each([
    ['a flat image', image(() => 117), 0],
    // -4 at the centre, +1 on its four neighbours, mean 0
    ['an inner impulse', image((x, y) => (x === 80 && y === 80 ? 1 : 0)), 20 / inner],
    // the impulse on the border is not counted itself; only its one inner neighbour sees it
    ['an impulse on the border', image((x, y) => (x === 0 && y === 80 ? 1 : 0)), 1 / inner - 1 / inner ** 2],
    ['a checkerboard', image((x, y) => ((x + y) % 2 ? 255 : 0)), 1020 ** 2],
  ])('%s', (_, grey, want) => {
    expect(laplacianVariance(grey, N, N)).toBeCloseTo(want, 9)
  })
  it('takes grey as 0.299 R + 0.587 G + 0.114 B', () => {
    expect([...greyOf([255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 9])]).toEqual([0.299 * 255, 0.587 * 255, 0.114 * 255])
  })
})

describe('histogramBins', () => {
  it('bins by value / 4 and divides by the largest bin of all channels', () => {
    // red 0, 3, 4, 255; green and blue 0 throughout, so green's bin 0 (4) is the largest
    const h = histogramBins([0, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255, 255, 0, 0, 255])
    expect(h.r[0]).toBe(0.5)
    expect(h.r[1]).toBe(0.25)
    expect(h.r[63]).toBe(0.25)
    expect(h.r.reduce((a, b) => a + b)).toBe(1)
    expect(h.g[0]).toBe(1)
    expect(h.b[0]).toBe(1)
    for (const c of [h.r, h.g, h.b]) expect(c).toHaveLength(64)
  })
  it('gives 64 zeros per channel for an image with no pixels', () => {
    const h = histogramBins([])
    for (const c of [h.r, h.g, h.b]) expect(c).toEqual(new Array(64).fill(0))
  })
})

describe('toFaces', () => {
  const W = 300
  const H = 200
  // 68 points spread over the box; eye points as in a real face (lids 1 apart, corners 3 apart)
  function detection(box: PixelBox, over: Partial<{ score: number; descriptor: number[] }> = {}): RawDetection {
    const positions = Array.from({ length: 68 }, (_, i) => ({ x: box.x + (i % 10), y: box.y + Math.floor(i / 10) }))
    const eye = (x0: number) => [[0, 0], [1, -1], [2, -1], [3, 0], [2, 1], [1, 1]].map(([dx, dy]) => ({ x: x0 + dx, y: 50 + dy }))
    positions.splice(36, 6, ...eye(100))
    positions.splice(42, 6, ...eye(110).map((p) => ({ ...p, y: 50 + (p.y - 50) / 2 })))
    return {
      detection: { box, score: over.score ?? 0.9 },
      landmarks: { positions },
      descriptor: over.descriptor ?? Array.from({ length: 128 }, (_, i) => i / 7),
    }
  }

  it('keeps the 8 largest boxes of 11, largest first', () => {
    const sizes = [5, 40, 12, 33, 7, 50, 21, 9, 45, 2, 28]
    const faces = toFaces(sizes.map((s) => detection({ x: 0, y: 0, width: s, height: s })), W, H, () => 0)
    expect(faces.map((f) => Math.round(f.w * W))).toEqual([50, 45, 40, 33, 28, 21, 12, 9])
  })

  it('rounds each field as stored, in key order, boxes unrounded and unclipped', () => {
    const seen: PixelBox[] = []
    const box = { x: -10, y: 100, width: 100, height: 60 }
    const [f] = toFaces([detection(box, { score: 0.98765 })], W, H, (b) => (seen.push(b), 123.456789))
    expect(Object.keys(f)).toEqual(['x', 'y', 'w', 'h', 'score', 'leftEar', 'rightEar', 'sharpness', 'descriptor', 'landmarks'])
    expect(seen).toEqual([box])
    expect(f.x).toBe(-10 / W)
    expect(f.y).toBe(0.5)
    expect(f.w).toBe(100 / W)
    expect(f.h).toBe(0.3)
    expect(f.score).toBe(0.988)
    expect(f.leftEar).toBe(0.6667)
    expect(f.rightEar).toBe(0.3333)
    expect(f.sharpness).toBe(123.46)
    expect(f.descriptor).toHaveLength(128)
    expect(f.descriptor[1]).toBe(0.1429)
    expect(f.landmarks).toHaveLength(136)
    // point 1: x -9 of 300, y 100 of 200
    expect(f.landmarks!.slice(2, 4)).toEqual([-0.03, 0.5])
    expect(f.landmarks![72]).toBe(0.3333)
  })

  it('leaves out a face with a non-finite number, the others kept', () => {
    const bad = Array.from({ length: 128 }, () => 0.1)
    bad[5] = NaN
    const faces = toFaces([
      detection({ x: 0, y: 0, width: 90, height: 90 }, { descriptor: bad }),
      detection({ x: 0, y: 0, width: 50, height: 50 }),
      detection({ x: 0, y: 0, width: 40, height: 40 }, { score: Infinity }),
    ], W, H, () => 1)
    expect(faces.map((f) => f.w * W)).toEqual([50])
    expect(() => JSON.stringify(faces)).not.toThrow()
  })
})

describe('loadModels', () => {
  const lib = vi.hoisted(() => ({
    fail: null as Error | null,
    loads: 0,
    backendFails: false,
    wasmStarts: true,
    asked: [] as string[],
    warmed: 0,
  }))
  vi.mock('@vladmandic/face-api', () => {
    const net = {
      loadFromUri: async (url: string) => {
        if (url !== '/models') throw new Error('wrong folder ' + url)
        lib.loads++
        await new Promise((r) => setTimeout(r, 5))
        if (lib.fail) throw lib.fail
      },
      // the warm-up passes over a blank picture and a crop of it
      detectLandmarks: async () => { lib.warmed++ },
      computeFaceDescriptor: async () => { lib.warmed++ },
    }
    class Canvas {
      constructor(public width: number, public height: number) {}
      getContext() { return { fillRect: () => undefined, drawImage: () => undefined } }
    }
    vi.stubGlobal('document', { createElement: () => new Canvas(0, 0) })
    return {
      ComposableTask: class {},
      detectAllFaces: async () => { lib.warmed++; return [] },
      extractFaces: async () => [new Canvas(150, 150)],
      Rect: class {},
      tf: {
        setBackend: async (name: string) => {
          lib.asked.push(name)
          if (name === 'wasm') return lib.wasmStarts
          if (lib.backendFails) throw new Error('no webgl')
          return true
        },
        ready: async () => undefined,
        getBackend: () => 'cpu',
        env: () => ({ set: (flag: string, v: unknown) => lib.asked.push(`${flag}=${v}`) }),
        setWasmPaths: (prefix: string) => lib.asked.push(prefix),
        zeros: () => ({ dispose: () => undefined }),
      },
      TinyFaceDetectorOptions: class {},
      nets: { tinyFaceDetector: net, faceLandmark68Net: net, faceRecognitionNet: net },
    }
  })
  beforeEach(() => {
    vi.resetModules()
    Object.assign(lib, { fail: null, loads: 0, backendFails: false, wasmStarts: true, asked: [], warmed: 0 })
  })
  // The detector in the page (Node has no workers); the pool has its own tests.
  const fresh = async (backend: 'webgl' | 'wasm' = 'webgl') => {
    const m = await import('../../src/faces/detect')
    await m.useDetector({ backend, place: 'page' })
    return m.loadModels
  }

  it('hands the same pending load to every caller and loads the three models once', async () => {
    lib.backendFails = true
    const loadModels = await fresh()
    const a = loadModels()
    const b = loadModels()
    expect(b).toBe(a)
    await a
    expect(loadModels()).toBe(a)
    expect(lib.loads).toBe(3)
  })

  it('names every failure a model failure, forgets it and tries again on the next call', async () => {
    const loadModels = await fresh()
    // what the library says when the start page comes back instead of a manifest
    lib.fail = new SyntaxError("Unexpected token '<', \"<!doctype \"... is not valid JSON")
    const failed = loadModels()
    await expect(failed).rejects.toThrow(MODEL_FAILURE + "Unexpected token '<'")
    await expect(failed).rejects.toThrow(/model/)
    lib.fail = null
    const again = loadModels()
    expect(again).not.toBe(failed)
    await expect(again).resolves.toBeDefined()
    expect(lib.loads).toBe(6)
  })

  it.each([
    ['WebGL that cannot start leaves the default backend', 'webgl', true, true, ['webgl'], 'cpu'],
    ['WASM starts single-threaded from our own folder', 'wasm', true, true,
      ['WASM_HAS_MULTITHREAD_SUPPORT=false', '/wasm/', 'wasm'], 'cpu'],
    ['WASM that cannot start fails the load', 'wasm', false, false,
      ['WASM_HAS_MULTITHREAD_SUPPORT=false', '/wasm/', 'wasm'], null],
  ] as const)('%s', async (_, backend, backendFails, wasmStarts, asked, answer) => {
    Object.assign(lib, { backendFails, wasmStarts })
    const loadModels = await fresh(backend)
    const load = loadModels()
    if (answer) await expect(load.then((d) => d.backend)).resolves.toBe(answer)
    else await expect(load).rejects.toThrow(MODEL_FAILURE + 'the WASM runtime did not start')
    expect(lib.asked).toEqual(asked)
    expect(lib.loads).toBe(answer ? 3 : 0)
    // one warm-up pass for WebGL's shaders; WASM's until they stop getting faster, at most four
    if (!answer) expect(lib.warmed).toBe(0)
    else if (backend === 'webgl') expect(lib.warmed).toBe(3)
    else expect([3, 6, 9, 12]).toContain(lib.warmed)
  })
})
