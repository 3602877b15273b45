import { describe, expect, it } from 'vitest'
import {
  awayFromBrows, dot, faceGeometry, hasLandmarks, maskPlan, maskSize, reducedSize, scaleAbout, sub, unit, usableFaces,
  type Pt,
} from '../../src/mask/geometry'
import { packMask } from '../../src/mask/build'
import { drawnFace, drawnLandmarks } from './face-fixture'

const mean = (pts: Pt[]): Pt => ({
  x: pts.reduce((s, p) => s + p.x, 0) / pts.length,
  y: pts.reduce((s, p) => s + p.y, 0) / pts.length,
})

describe('mask size', () => {
  it.each([
    ['3:2 landscape', { width: 6000, height: 4000 }, { w: 768, h: 512 }],
    ['2:3 portrait', { width: 4000, height: 6000 }, { w: 512, h: 768 }],
    ['16:9', { width: 1920, height: 1080 }, { w: 768, h: 432 }],
    ['square', { width: 500, height: 500 }, { w: 768, h: 768 }],
    ['unknown size', {}, { w: 768, h: 512 }],
    ['zero size', { width: 0, height: 0 }, { w: 768, h: 512 }],
  ])('%s', (_, photo, size) => {
    expect(maskSize(photo)).toEqual(size)
  })
})

describe('usable faces', () => {
  const numbers = (n: number) => Array.from({ length: n }, (_, i) => (i % 2 ? 0.5 : 0.4))
  it.each([
    ['136 numbers, w 0.03', 136, 0.03, true, true],
    ['136 numbers, w 0.029', 136, 0.029, false, true],
    ['135 numbers', 135, 0.2, false, false],
    ['137 numbers', 137, 0.2, false, false],
    ['no landmarks', 0, 0.2, false, false],
  ])('%s', (_, n, w, usable, landmarks) => {
    const face = drawnFace({ cx: 0.5, cy: 0.5, w }, { landmarks: numbers(n) })
    const photo = { faces: [face] }
    expect(usableFaces(photo).length).toBe(usable ? 1 : 0)
    expect(hasLandmarks(photo)).toBe(landmarks)
  })

  it('keeps list order and skips unusable faces; none or null faces give no plan', () => {
    const a = drawnFace({ cx: 0.3, cy: 0.5, w: 0.2 })
    const tiny = drawnFace({ cx: 0.5, cy: 0.5, w: 0.02 })
    const b = drawnFace({ cx: 0.7, cy: 0.5, w: 0.1 })
    expect(usableFaces({ faces: [a, tiny, b] })).toEqual([a, b])
    expect(maskPlan({ faces: [tiny] })).toBeNull()
    expect(maskPlan({ faces: [] })).toBeNull()
    expect(maskPlan({ faces: null })).toBeNull()
    expect(maskPlan({ faces: [a, tiny, b] })?.faces.length).toBe(2)
  })
})

describe('softening', () => {
  it('a first eye 0.04 wide on a 768 mask raises the base to 10.752', () => {
    // the drawn face's first eye is a fifth of the face wide
    const plan = maskPlan({ width: 3000, height: 2000, faces: [drawnFace({ cx: 0.5, cy: 0.5, w: 0.2 })] })
    const f = plan!.factors
    expect(f.skin).toBeCloseTo(8.6016, 6)
    expect(f.underEye).toBeCloseTo(6.4512, 6)
    expect(f.teeth).toBeCloseTo(1.6128, 6)
    expect(f.eyes).toBeCloseTo(1.29024, 6)
  })

  it('small faces keep the base 4; the largest face sets it otherwise', () => {
    const small = drawnFace({ cx: 0.5, cy: 0.5, w: 0.04 })
    expect(maskPlan({ faces: [small] })!.factors).toEqual({ skin: 3.2, underEye: 0.6 * 4, teeth: 0.6, eyes: 0.48 })
    const big = drawnFace({ cx: 0.3, cy: 0.5, w: 0.2 })
    expect(maskPlan({ faces: [small, big] })!.factors.skin).toBeCloseTo(8.6016, 6)
  })

  it.each([
    ['factor below 1 keeps the size', 0.6, { w: 768, h: 512 }],
    ['factor 0.48 keeps the size', 0.48, { w: 768, h: 512 }],
    ['factor 3.2', 3.2, { w: 240, h: 160 }],
    ['factor 8.6016', 8.6016, { w: 89, h: 60 }],
    ['a huge factor keeps one pixel', 5000, { w: 1, h: 1 }],
  ])('reduced size: %s', (_, factor, size) => {
    expect(reducedSize(768, 512, factor)).toEqual(size)
  })
})

describe('vectors', () => {
  it('the unit vector of a zero-length vector is zero', () => {
    expect(unit({ x: 0, y: 0 })).toEqual({ x: 0, y: 0 })
    expect(unit({ x: 3, y: -4 })).toEqual({ x: 0.6, y: -0.8 })
  })

  it('scales about the mean of the points, not the box centre', () => {
    const pts = [{ x: 0, y: 0 }, { x: 4, y: 0 }, { x: 4, y: 0 }, { x: 0, y: 4 }]
    // mean (2, 1)
    expect(scaleAbout(pts, 2)).toEqual([{ x: -2, y: -1 }, { x: 6, y: -1 }, { x: 6, y: -1 }, { x: -2, y: 7 }])
  })
})

describe('face geometry', () => {
  const size = { w: 768, h: 512 }

  it.each([0, 180, 90, -30])('under-eye regions lie below the lids, away from the brows, turned %i°', (turn) => {
    const face = drawnFace({ cx: 0.5, cy: 0.5, w: 0.3, turn })
    const g = faceGeometry(face, size)
    const lm = drawnLandmarks({ cx: 0.5, cy: 0.5, w: 0.3, turn })
    const P = (k: number): Pt => ({ x: lm[2 * k] * size.w, y: lm[2 * k + 1] * size.h })
    const up = unit(sub(P(27), P(8)))
    for (const [poly, lid, brow] of [[g.underEye[0], [36, 41, 40, 39], 19], [g.underEye[1], [42, 47, 46, 45], 24]] as const) {
      const lidMid = mean(lid.map(P))
      // the region starts below the lid and reaches further below it
      expect(dot(sub(mean(poly), lidMid), up)).toBeLessThan(0)
      expect(dot(sub(P(brow), lidMid), up)).toBeGreaterThan(0)
    }
  })

  it('F turns with the face: down for an upright face, up for one drawn upside down', () => {
    const q = { x: 0.4, y: 0.5 }
    const d = { x: 0.45, y: 0.5 }
    expect(awayFromBrows(q, d, { x: 0, y: -1 })).toEqual({ x: -0, y: 1 })
    // upside down: the corners swap sides and the face's up points down the image
    const f = awayFromBrows(d, q, { x: 0, y: 1 })
    expect(f.x).toBeCloseTo(0)
    expect(f.y).toBe(-1)
  })

  it('the skin region runs along the jaw and over the brows raised by 0.38 of the chin-to-bridge length', () => {
    const face = drawnFace({ cx: 0.5, cy: 0.5, w: 0.2 })
    const g = faceGeometry(face, size)
    const lm = face.landmarks!
    expect(g.skin.length).toBe(27)
    expect(g.skin[0]).toEqual({ x: lm[0] * 768, y: lm[1] * 512 })
    // chin (0, 0.55) to bridge (0, -0.2) of a 0.2 face: B = 0.15, raised by 0.057
    const last = g.skin[26]
    expect(last.x).toBeCloseTo(lm[34] * 768, 9)
    expect(last.y).toBeCloseTo((lm[35] - 0.057) * 512, 9)
    // the first raised point is the end of the second brow
    expect(g.skin[17].x).toBeCloseTo(lm[52] * 768, 9)
    expect(g.browWidth).toBeCloseTo(0.04 * 768 * 0.45, 9)
  })

  it('the eye cut-outs are the eyes scaled 1.9 times, both eye regions 1.15 times', () => {
    const face = drawnFace({ cx: 0.5, cy: 0.5, w: 0.2 })
    const g = faceGeometry(face, size)
    const width = (pts: Pt[]) => Math.max(...pts.map((p) => p.x)) - Math.min(...pts.map((p) => p.x))
    const eyeW = 0.04 * 768
    expect(width(g.skinCuts[0])).toBeCloseTo(eyeW * 1.9, 6)
    expect(width(g.skinCuts[1])).toBeCloseTo(eyeW * 1.9, 6)
    expect(width(g.skinCuts[2])).toBeCloseTo(0.36 * 0.2 * 768 * 1.2, 6)
    expect(width(g.eyes[0])).toBeCloseTo(eyeW * 1.15, 6)
    expect(width(g.eyes[1])).toBeCloseTo(eyeW * 1.15, 6)
    expect(g.teeth.length).toBe(8)
  })
})

describe('packing', () => {
  it('puts skin, under-eye and teeth in the left half and eyes in the right, alpha 255', () => {
    const size = { w: 2, h: 2 }
    const px = (v: number[]) => v.flatMap((x) => [x, 0, 0, 255])
    const out = packMask(size, px([1, 2, 3, 4]), px([11, 12, 13, 14]), px([21, 22, 23, 24]), px([31, 32, 33, 34]))
    const row = (y: number) => Array.from(out.slice(y * 16, y * 16 + 16))
    expect(row(0)).toEqual([1, 11, 21, 255, 2, 12, 22, 255, 31, 0, 0, 255, 32, 0, 0, 255])
    expect(row(1)).toEqual([3, 13, 23, 255, 4, 14, 24, 255, 33, 0, 0, 255, 34, 0, 0, 255])
  })
})
