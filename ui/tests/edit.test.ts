import { describe, expect, it } from 'vitest'
import {
  ASPECTS, BUILTIN_PRESETS, DEFAULT_EDIT, LIMIT, RETOUCH, SLIDERS, TONAL,
  combine, cropRect, formatSlider, hasRetouch, isIdentity, limitOf, storedPreset, tonalOnly, userPresetId,
} from '../src/edit/model'

const preset = (id: string) => BUILTIN_PRESETS.find((p) => p.id === id)!.edit

describe('edit constants', () => {
  it('DEFAULT_EDIT has its 21 keys in order and cannot be changed', () => {
    expect(Object.keys(DEFAULT_EDIT)).toEqual([
      'exposure', 'contrast', 'highlights', 'shadows', 'whites', 'blacks', 'temp', 'tint', 'vibrance',
      'saturation', 'clarity', 'vignette', 'grayscale', 'skin', 'eyeBags', 'teeth', 'eyes', 'angle', 'aspect', 'auto', 'preset',
    ])
    expect(Object.isFrozen(DEFAULT_EDIT)).toBe(true)
    const e = combine(null, null)
    e.contrast = 50
    expect(DEFAULT_EDIT.contrast).toBe(0)
  })

  it('sliders cover every tonal key once, with their ranges', () => {
    const all = [...SLIDERS.light, ...SLIDERS.color, ...SLIDERS.retouch, ...SLIDERS.presence]
    expect(Object.keys(SLIDERS)).toEqual(['light', 'color', 'retouch', 'presence'])
    expect(all.map((s) => s.key).sort()).toEqual([...TONAL].sort())
    for (const s of all) expect([s.min, s.max]).toEqual([...limitOf(s.key)])
    expect(LIMIT).toEqual({ exposure: [-5, 5] })
  })

  it.each([
    ['exposure', 0.35, '+0.35'], ['exposure', 0, '0.00'], ['exposure', -1.25, '-1.25'],
    ['contrast', 12.6, '+13'], ['contrast', -7, '-7'], ['contrast', 0, '0'], ['skin', 45, '45'],
  ])('slider %s shows %d as %s', (key, v, text) => {
    const s = Object.values(SLIDERS).flat().find((x) => x.key === key)!
    expect(formatSlider(s, v as number)).toBe(text)
  })

  it('aspects are exact quotients; presets are built in and stored without the flag', () => {
    expect(ASPECTS.map((a) => a.value)).toEqual([null, 1, 4 / 5, 5 / 4, 2 / 3, 3 / 2, 16 / 9, 9 / 16])
    expect(BUILTIN_PRESETS.map((p) => p.id)).toEqual(['natural', 'vibrante', 'quente', 'frio', 'filme', 'claro', 'retrato', 'pb', 'pb-suave'])
    expect(BUILTIN_PRESETS.every((p) => p.builtin === true)).toBe(true)
    expect(storedPreset(BUILTIN_PRESETS[1])).toEqual({ id: 'vibrante', name: 'Vibrante', edit: { contrast: 15, vibrance: 25, clarity: 10 } })
    expect(userPresetId(1_700_000_000_000)).toBe('u' + (1_700_000_000_000).toString(36))
  })
})

describe('combine', () => {
  it('without a preset edit: the base over the defaults, its preset id replaced', () => {
    expect(combine({ contrast: 150, preset: 'pb' }, undefined)).toEqual({ ...DEFAULT_EDIT, contrast: 150, preset: null })
  })

  it.each([
    ['exposure clamps at 5', { exposure: 4.8 }, 'claro', { exposure: 5, shadows: 30, highlights: -20, contrast: -10, vibrance: 8 }],
    ['retouch clamps at 100', { skin: 80 }, 'retrato', { skin: 100, eyeBags: 45, teeth: 30, eyes: 20, temp: 4, vibrance: 6 }],
    ['a key the preset does not name is not clamped', { contrast: 150 }, 'quente', { contrast: 150, temp: 18, vibrance: 10, shadows: 8 }],
    ['missing, null or NaN count as 0', { temp: null, vibrance: NaN }, 'quente', { temp: 18, vibrance: 10, shadows: 8 }],
    ['"pb" forces grayscale', { grayscale: false, contrast: 80 }, 'pb', { grayscale: true, contrast: 100, clarity: 15 }],
    ['no grayscale in the preset keeps the base', { grayscale: true }, 'filme', { grayscale: true, contrast: -10, blacks: 25, saturation: -12, temp: 6, vignette: -15 }],
    ['the lower bounds hold', { blacks: -95, skin: 0 }, '', { blacks: -100, skin: 0 }],
  ])('%s', (_, base, id, expected) => {
    const edit = id ? preset(id) : { blacks: -20, skin: -30 }
    const before = JSON.stringify(base)
    expect(combine(base, edit, id || null)).toEqual({ ...DEFAULT_EDIT, ...base, ...expected, preset: id || null })
    expect(JSON.stringify(base)).toBe(before)
  })

  it('ignores preset keys outside the tonal set', () => {
    expect(combine({ angle: 3 }, { angle: 30, aspect: 1, auto: true }, 'x')).toEqual({ ...DEFAULT_EDIT, angle: 3, preset: 'x' })
  })
})

describe('isIdentity, tonalOnly, hasRetouch', () => {
  it.each([
    [null, true],
    [{ auto: true, preset: 'natural' }, true],
    [{ ...DEFAULT_EDIT }, true],
    [{ contrast: null, exposure: NaN, aspect: 0 }, true],
    [{ aspect: 1 }, false],
    [{ angle: 0.1 }, false],
    [{ grayscale: true }, false],
    [{ eyes: 1 }, false],
  ])('isIdentity(%j) = %s', (e, want) => {
    expect(isIdentity(e)).toBe(want)
  })

  it('tonalOnly keeps the 16 tonal keys and grayscale', () => {
    const t = tonalOnly({ angle: 5, aspect: 1.5, skin: 30, contrast: null, auto: true, preset: 'pb' })
    expect(t).toEqual({ ...Object.fromEntries(TONAL.map((k) => [k, 0])), skin: 30, grayscale: false })
    expect(Object.keys(t)).toEqual([...TONAL, 'grayscale'])
  })

  it.each([
    [null, false], [{ skin: 0, eyeBags: 0, teeth: 0, eyes: 0 }, false], [{ skin: -5, teeth: -1 }, false],
    [{ eyes: 1 }, true], [{ contrast: 50 }, false],
  ])('hasRetouch(%j) = %s', (e, want) => {
    expect(hasRetouch(e)).toBe(want)
  })
  it('RETOUCH names the mask keys', () => expect(RETOUCH).toEqual(['skin', 'eyeBags', 'teeth', 'eyes']))
})

describe('cropRect', () => {
  it.each([
    [6000, 4000, null, 6000, 4000],
    [6000, 4000, { aspect: 1 }, 4000, 4000],
    [6000, 4000, { aspect: 16 / 9 }, 6000, 3375],
    [6000, 4000, { aspect: 9 / 16 }, 2250, 4000],
    [4000, 6000, { aspect: 4 / 5 }, 4000, 5000],
    [6000, 4000, { angle: 10 }, 4818.193, 3212.129],
    [3000, 2000, { angle: 45 }, 1697.056, 1131.371],
    [6000, 4000, { aspect: 0.05 }, 6000, 4000],
    [6000, 4000, { aspect: 0 }, 6000, 4000],
  ])('%i x %i with %j gives %d x %d', (W, H, e, w, h) => {
    const r = cropRect(W, H, e)
    expect(r.w).toBeCloseTo(w, 2)
    expect(r.h).toBeCloseTo(h, 2)
    expect([r.cx, r.cy]).toEqual([W / 2, H / 2])
  })

  it('a negative angle gives the same size, turned the other way', () => {
    const a = cropRect(6000, 4000, { angle: 10 })
    const b = cropRect(6000, 4000, { angle: -10 })
    expect([b.w, b.h]).toEqual([a.w, a.h])
    expect(b.angle).toBeCloseTo(-0.1745, 4)
    expect(cropRect(6000, 4000).angle).toBe(0)
  })
})
