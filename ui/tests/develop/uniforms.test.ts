import { describe, expect, it } from 'vitest'
import { bufferSize, displayBox, drawEdge, faceWidth, MAX_EDGE, merged, outputSize, uniformsFor } from '../../src/develop/uniforms'
import { UNIFORM_NAMES } from '../../src/develop/shaders'

describe('uniform values', () => {
  it('gives all 26 uniforms of an identity draw', () => {
    const u = uniformsFor(null, 2048, 1365)
    expect(Object.keys(u).sort()).toEqual([...UNIFORM_NAMES].sort())
    expect(u).toMatchObject({
      u_img: 0, u_mask: 1, u_size: [2048, 1365], u_crop: [1024, 682.5, 2048, 1365], u_angle: 0,
      u_before: false, u_split: -1, u_gains: [1, 1, 1], u_exposure: 1, u_gray: false, u_hasMask: false, u_lod: 0,
    })
  })

  it.each([
    ['2048-pixel preview', 2048, 1365, 5],
    ['64 pixels', 64, 40, 0],
    ['smaller than 64', 30, 20, 0],
    ['portrait 1024 tall', 683, 1024, 4],
  ])('blur level: %s', (_, W, H, lod) => {
    expect(uniformsFor({}, W, H).u_blurLod).toBe(lod)
  })

  it.each([
    ['face 0.2 on 2048', 0.2, 2048, Math.log2(16.384)],
    ['face width × size exactly 25', 25 / 2048, 2048, 0],
    ['a tiny face', 0.005, 2048, 0],
    ['no face', 0, 2048, 0],
  ])('face level: %s', (_, faceW, W, lod) => {
    expect(uniformsFor({}, W, 1000, { faceW }).u_lod).toBeCloseTo(lod, 12)
  })

  it('maps the sliders: gains, exposure, hundredths, grayscale, straightening', () => {
    expect(uniformsFor({ temp: 100 }, 100, 100).u_gains).toEqual([1.3, 1, 0.7])
    expect(uniformsFor({ tint: 100 }, 100, 100).u_gains).toEqual([1, 0.75, 1])
    const u = uniformsFor({ exposure: -1.5, contrast: 15, vignette: -45, eyeBags: 50, grayscale: true, angle: 10 }, 2048, 1365)
    expect(u.u_exposure).toBeCloseTo(2 ** -1.5, 12)
    expect([u.u_contrast, u.u_vignette, u.u_bags, u.u_gray]).toEqual([0.15, -0.45, 0.5, true])
    expect(u.u_angle).toBeCloseTo(Math.PI / 18, 12)
    expect(u.u_crop[0]).toBe(1024)
    expect(u.u_crop[2] / u.u_crop[3]).toBeCloseTo(2048 / 1365, 12)
  })

  it.each([
    ['mask, face and retouch', { skin: 40 }, true, 0.2, true],
    ['no mask loaded', { skin: 40 }, false, 0.2, false],
    ['face width 0', { skin: 40 }, true, 0, false],
    ['all retouch values 0', { exposure: 1 }, true, 0.2, false],
    ['null edit', null, true, 0.2, false],
  ])('mask in use: %s', (_, edit, mask, faceW, used) => {
    expect(uniformsFor(edit, 2048, 1365, { mask, faceW }).u_hasMask).toBe(used)
  })

  it('passes before and split through, with -1 when off', () => {
    expect(uniformsFor({}, 10, 10, { before: true, split: 0.5 })).toMatchObject({ u_before: true, u_split: 0.5 })
    expect(uniformsFor({}, 10, 10, { split: 0 }).u_split).toBe(0)
  })

  it('null values of a stored edit count as defaults', () => {
    expect(merged({ exposure: null, contrast: 20, aspect: null }).exposure).toBe(0)
    expect(uniformsFor({ exposure: null, temp: null }, 10, 10)).toMatchObject({ u_exposure: 1, u_gains: [1, 1, 1] })
  })
})

describe('sizes', () => {
  it.each([
    ['no crop', {}, false, { w: 2048, h: 1365 }],
    ['aspect 1', { aspect: 1 }, false, { w: 1365, h: 1365 }],
    ['angle 10', { angle: 10 }, false, { w: 1645, h: 1096 }],
    ['before ignores the crop', { aspect: 1, angle: 10 }, true, { w: 2048, h: 1365 }],
  ])('buffer of a 2048x1365 preview: %s', (_, edit, before, size) => {
    expect(bufferSize(outputSize(2048, 1365, edit, before))).toEqual(size)
  })

  it('keeps the output size unrounded and limits the long edge', () => {
    const s = outputSize(2048, 1365, { angle: 10 })
    expect(Number.isInteger(s.w)).toBe(false)
    expect(bufferSize({ w: 4000, h: 3000 })).toEqual({ w: 2048, h: 1536 })
    expect(bufferSize({ w: 4000, h: 3000 }, 1000)).toEqual({ w: 1000, h: 750 })
    expect(bufferSize({ w: 4000, h: 0.1 }, 1000)).toEqual({ w: 1000, h: 1 })
    expect(bufferSize({ w: 300, h: 200 })).toEqual({ w: 300, h: 200 })
  })

  it.each([
    ['wide component', 1000, 400, { w: 600, h: 400 }],
    ['tall component', 300, 800, { w: 300, h: 200 }],
    ['exact fit', 600, 400, { w: 600, h: 400 }],
  ])('display box of a 3:2 output in a %s', (_, cw, ch, box) => {
    expect(displayBox({ w: 1500, h: 1000 }, cw, ch)).toEqual(box)
  })

  it('face width: the widest face that has landmarks', () => {
    const face = (w: number, landmarks?: number[]) => ({ x: 0, y: 0, w, h: w, score: 1, leftEar: 0, rightEar: 0, sharpness: 0, descriptor: [], landmarks })
    expect(faceWidth({ faces: [face(0.3), face(0.1, [1, 2]), face(0.2, [1]), face(0.5, [])] })).toBe(0.2)
    expect(faceWidth({ faces: [face(0.3)] })).toBe(0)
    expect(faceWidth({ faces: null })).toBe(0)
  })
})

describe('draw limit of a shown box', () => {
  it.each([
    ['a compare pane', { w: 330, h: 220 }, 1, false, 330],
    ['the same on a 2x screen', { w: 330, h: 220 }, 2, false, 660],
    ['zoomed', { w: 330, h: 220 }, 1, true, 858],
    ['fractional sizes round up', { w: 330.2, h: 10 }, 1.5, false, 496],
    ['a large editor zoomed stops at the limit', { w: 1200, h: 800 }, 1, true, MAX_EDGE],
    ['not laid out yet', { w: 0, h: 0 }, 1, false, MAX_EDGE],
    ['no pixel ratio counts as 1', { w: 300, h: 400 }, 0, false, 400],
  ])('%s', (_name, box, ratio, zoom, edge) => {
    expect(drawEdge(box, ratio, zoom)).toBe(edge)
  })
})
