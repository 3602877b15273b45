import { describe, expect, it } from 'vitest'
import { chooseBackend, forcedBackend } from '../../src/faces/backend'
import { poolSize } from '../../src/faces/pool'

describe('the detector backend', () => {
  it.each([
    // renderer names as WebGL reports them on this kind of machine and on real GPUs
    ['llvmpipe (LLVM 15.0.6, 256 bits)', 'wasm'],
    ['softpipe', 'wasm'],
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', 'wasm'],
    ['Microsoft Basic Render Driver', 'wasm'],
    [null, 'wasm'],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', 'webgl'],
    ['ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0, D3D11)', 'webgl'],
    ['AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)', 'webgl'],
  ] as const)('renderer %s runs on %s', (renderer, want) => {
    expect(chooseBackend(null, renderer)).toBe(want)
  })

  it.each([
    ['wasm', 'Mesa Intel(R) UHD Graphics 620', 'wasm'],
    ['webgl', 'llvmpipe (LLVM 15.0.6, 256 bits)', 'webgl'],
    ['WASM', 'Mesa Intel(R) UHD Graphics 620', 'webgl'],
    ['gpu', 'Mesa Intel(R) UHD Graphics 620', 'webgl'],
    [undefined, 'llvmpipe', 'wasm'],
  ] as const)('forced %s over %s gives %s; other values choose by the renderer', (value, renderer, want) => {
    expect(chooseBackend(forcedBackend(value), renderer)).toBe(want)
  })

  it.each([
    // cores, memory budget in MB, workers: one per spare core, at most 4, as many as the budget holds, never none
    [undefined, 600, 1], [1, 600, 1], [2, 600, 1], [4, 600, 1], [16, 600, 1],
    [undefined, 2000, 1], [1, 2000, 1], [3, 2000, 2], [4, 2000, 3], [5, 2000, 4], [16, 2000, 4], [16, 800, 2], [16, 100, 1],
  ])('%s cores and %s MB give %s face workers', (cores, budget, want) => {
    expect(poolSize(cores, budget)).toBe(want)
  })

  it('leaves the pool to the cores within the default budget', () => {
    expect([1, 2, 3, 5, 16].map((cores) => poolSize(cores))).toEqual([1, 1, 2, 4, 4])
  })
})
