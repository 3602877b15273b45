import { describe, expect, it } from 'vitest'
import { ASPECTS, DEFAULT_EDIT, tonalOnly } from '../../src/edit/model'
import {
  aspectOn, autoLabel, formatAngle, retouchStatus, scopeLine, shownValues, sliderTrack, syncChange, valueChange,
} from '../../src/screens/editpanel'

describe('edit panel texts', () => {
  it.each([
    [0, 'Auto nesta', 'esta foto', ''],
    [1, 'Auto nesta', 'esta foto', ''],
    [3, 'Auto (3)', '3 fotos marcadas', ' · ⌘+clique na tira para mudar'],
  ])('%i targets', (n, auto, bold, tail) => {
    expect(autoLabel(n)).toBe(auto)
    expect(scopeLine(n)).toEqual({ lead: 'Ajustando ', bold, tail })
  })

  it.each([[-2.5, '-2.5°'], [0, '0.0°'], [12.34, '12.3°'], [45, '45.0°']])('angle %d reads %s', (v, text) => {
    expect(formatAngle(v)).toBe(text)
  })
})

describe('shown values', () => {
  it('are the defaults under the edit, a null value counting as absent', () => {
    expect(shownValues(null)).toEqual(DEFAULT_EDIT)
    expect(shownValues({ contrast: 10, exposure: null, preset: 'pb' })).toEqual({ ...DEFAULT_EDIT, contrast: 10, preset: 'pb' })
  })
})

describe('aspect buttons', () => {
  const on = (aspect: number | null | undefined) => ASPECTS.filter((a) => aspectOn(aspect, a.value)).map((a) => a.label)
  it.each<[number | null | undefined, string[]]>([
    [null, ['Original']],
    [undefined, ['Original']],
    [1, ['1:1']],
    [1.0004, ['1:1']],
    [0.9991, ['1:1']],
    [1.002, []],
    [1.5, ['3:2']],
    [16 / 9, ['16:9']],
    // A value near 0 is set, not missing: "Original" stays off.
    [0.0005, []],
  ])('aspect %s turns on %j', (aspect, labels) => {
    expect(on(aspect)).toEqual(labels)
  })
})

describe('retouch status', () => {
  it.each([
    [false, false, true, 'sem rosto'],
    [false, true, false, 'sem rosto'],
    [true, false, true, 'mapeando…'],
    [true, false, false, ''],
    [true, true, true, ''],
  ])('large face %s, mask %s, mapping %s: %j', (face, mask, mapping, text) => {
    expect(retouchStatus(face, mask, mapping)).toBe(text)
  })
})

describe('value changes', () => {
  it.each([
    ['exposure', 0.35, { exposure: 0.35, preset: null }],
    ['grayscale', true, { grayscale: true, preset: null }],
    ['aspect', 1, { aspect: 1, preset: 'vibrante' }],
    ['aspect', null, { aspect: null, preset: 'vibrante' }],
    ['angle', -2.5, { angle: -2.5, preset: 'vibrante' }],
  ] as const)('%s = %j', (key, value, change) => {
    expect(valueChange(key, value, 'vibrante')).toEqual(change)
  })

  it('synchronising lays the active tone and preset over each edit, keeps its crop and makes it manual', () => {
    const active = { ...DEFAULT_EDIT, contrast: 20, grayscale: true, aspect: 1, angle: 3, auto: true, preset: 'pb' }
    const other = { ...DEFAULT_EDIT, exposure: 1, aspect: 1.5, angle: -1, auto: true, preset: 'quente' }
    expect(syncChange(active)(other)).toEqual({ ...tonalOnly(active), aspect: 1.5, angle: -1, auto: false, preset: 'pb' })
    expect(syncChange({ contrast: 5 })(other).preset).toBeNull()
  })
})

describe('slider track', () => {
  it.each([
    [0.35, -5, 5, 50, 53.5],
    [-40, -100, 100, 30, 50],
    [30, 0, 100, 0, 30],
    [0, -100, 100, 50, 50],
  ])('value %d on %d..%d: band from %d%% to %d%%', (v, min, max, lo, hi) => {
    const bg = sliderTrack(v, min, max)
    const stops = [...bg.matchAll(/([\d.]+)%/g)].map((m) => Number(m[1]))
    expect(stops.map((x) => Math.round(x * 100) / 100)).toEqual([lo, lo, hi, hi])
    expect(bg.endsWith('var(--surface-3)')).toBe(true)
  })

  it('a given track replaces the band', () => {
    expect(sliderTrack(40, -100, 100, 'linear-gradient(90deg,#000,#fff)')).toBe('linear-gradient(90deg,#000,#fff)')
  })
})
