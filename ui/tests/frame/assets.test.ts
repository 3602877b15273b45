import { describe, expect, it } from 'vitest'
// @ts-expect-error: a plain script without types
import { checkAnimation, jpegInfo, pngSize } from '../../scripts/check-assets.mjs'
import light from '../../src/assets/movela_logo.lottie'
import dark from '../../src/assets/movela_logo_dark.lottie'

// Loose copies to break on purpose.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
const copy = (): any => structuredClone(light)

describe('logo animations', () => {
  it('meet the design in both variants', () => {
    expect(checkAnimation(light, '#E8833A')).toEqual([])
    expect(checkAnimation(dark, '#F2EDE4')).toEqual([])
  })

  it('the check finds a wrong fill, a second accent, a letter outside the crop and a late letter', () => {
    expect(checkAnimation(light, '#F2EDE4')).toContain('no letters filled #F2EDE4')
    const twoAccents = copy()
    const shapes = twoAccents.layers[0].shapes
    shapes.push(structuredClone(shapes.at(-1)))
    expect(checkAnimation(twoAccents, '#E8833A')).toContain('2 white accent shapes')
    const outside = copy()
    outside.layers[0].shapes[0].it.at(-1).p.k[0].s = [60, 760]
    expect(checkAnimation(outside, '#E8833A').join()).toMatch(/letter 1 leaves the visible crop at frame 0/)
    const late = copy()
    late.layers[0].shapes[5].it.at(-1).p.k[1].t = 80
    expect(checkAnimation(late, '#E8833A')).toContain('letter 6 does not move into place between frames 0 and 65')
  })
})

describe('picture headers', () => {
  // A minimal JPEG header: SOI, then a frame marker with height 500 and width 400.
  const jpeg = (sof: number) => new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, sof, 0, 11, 8, 1, 0xf4, 1, 0x90, 3, 0, 0, 0])
  it.each([
    [0xc2, { width: 400, height: 500, progressive: true }],
    [0xc0, { width: 400, height: 500, progressive: false }],
  ])('JPEG frame marker %i', (sof, info) => {
    expect(jpegInfo(jpeg(sof))).toEqual(info)
  })
  it('reads a PNG size and refuses other bytes', () => {
    const png = new Uint8Array(24)
    png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
    new DataView(png.buffer).setUint32(16, 1981)
    new DataView(png.buffer).setUint32(20, 584)
    expect(pngSize(png)).toEqual({ width: 1981, height: 584 })
    expect(pngSize(new Uint8Array(24))).toBeNull()
    expect(jpegInfo(new Uint8Array([1, 2, 3]))).toBeNull()
  })
})
