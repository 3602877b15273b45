import { describe, expect, it } from 'vitest'
import {
  BASE_CULL, BLUR_LEVELS, CATEGORIES, DEFAULT_MARKS, DUP_LEVELS, MARK_CATEGORIES, SHOOT_TYPES,
  cullSummary, defaultCull, normalizeCull,
} from '../src/cull/settings'

describe('culling settings defaults', () => {
  it('keeps keys and categories in their documented order', () => {
    expect(Object.keys(BASE_CULL)).toEqual(
      ['shootType', 'mode', 'target', 'highlights', 'duplicates', 'blur', 'eyes', 'overwrite', 'marks'])
    expect(Object.keys(normalizeCull({ marks: { rest: {}, eyes: {} } }).marks)).toEqual([...MARK_CATEGORIES])
    expect(CATEGORIES.map((c) => c.key)).toEqual(['all', 'selected', 'highlights', 'blurry', 'eyes', 'duplicates', 'warnings'])
    expect(SHOOT_TYPES.at(-1)?.key).toBe('others')
    expect(DUP_LEVELS.map((l) => [l.bits, l.window])).toEqual([[6, 10000], [10, 30000], [14, 90000], [18, 300000]])
    expect(BLUR_LEVELS.map((l) => [l.rel, l.abs])).toEqual([[0.32, 12], [0.48, 22], [0.62, 35]])
  })

  it('gives each shoot type its levels over the base', () => {
    expect(defaultCull('sports')).toEqual({
      ...BASE_CULL, shootType: 'sports',
      duplicates: { on: true, level: 2 }, blur: { on: true, level: 0 }, eyes: false,
    })
    expect(defaultCull('product')).toMatchObject({ duplicates: { level: 0 }, blur: { level: 2 }, eyes: false })
    expect(defaultCull()).toEqual(BASE_CULL)
  })

  it('falls back to "others" for an unknown shoot type', () => {
    expect(defaultCull('underwater')).toEqual(BASE_CULL)
    expect(defaultCull('underwater').shootType).toBe('others')
  })
})

describe('normalizeCull', () => {
  it.each([
    ['a partial duplicates record keeps the base switch', { duplicates: { level: 3 } }, { duplicates: { on: true, level: 3 } }],
    ['one mark field keeps the other defaults', { marks: { eyes: { stars: 0 } } }, { marks: { ...DEFAULT_MARKS, eyes: { stars: 0, color: 'purple' } } }],
    ['null sub-records take the defaults', { duplicates: null, blur: null, marks: { eyes: null } }, { duplicates: { on: true, level: 1 }, blur: { on: true, level: 1 }, marks: DEFAULT_MARKS }],
    ['a top-level null stays null', { mode: null, eyes: null }, { mode: null, eyes: null }],
    ['unknown keys are kept, unknown categories dropped', { future: { a: 1 }, marks: { extra: { stars: 9 } } }, { future: { a: 1 }, marks: DEFAULT_MARKS }],
  ])('%s', (_, rec, expected) => {
    expect(normalizeCull(rec)).toEqual({ ...BASE_CULL, ...expected })
  })

  it('reads non-object stored values as empty', () => {
    for (const v of [null, undefined, 3, 'auto', [1, 2]]) expect(normalizeCull(v)).toEqual(BASE_CULL)
  })

  it('hands out fresh objects that share nothing with the defaults or the input', () => {
    const input = { duplicates: { on: false, level: 0 }, extra: { deep: [1] }, marks: { rest: { stars: 1, color: null } } }
    const a = normalizeCull(input)
    const b = defaultCull('portrait')
    for (const r of [a, b, normalizeCull()]) {
      r.duplicates.level = 99
      r.blur.on = false
      r.marks.highlights.stars = 0
      r.marks.rest.color = 'red'
    }
    ;(a.extra as { deep: number[] }).deep.push(2)
    expect(input).toEqual({ duplicates: { on: false, level: 0 }, extra: { deep: [1] }, marks: { rest: { stars: 1, color: null } } })
    expect(BASE_CULL.duplicates).toEqual({ on: true, level: 1 })
    expect(DEFAULT_MARKS.highlights.stars).toBe(5)
    expect(normalizeCull()).toEqual(BASE_CULL)
    expect(SHOOT_TYPES[1].set.duplicates).toEqual({ on: true, level: 2 })
    expect(() => { (BASE_CULL.marks.rest as { stars: number }).stars = 3 }).toThrow()
  })
})

describe('cullSummary', () => {
  it.each([
    [{ mode: 'auto', target: 0 }, 'Automática · 30%'],
    [{ mode: 'auto' }, 'Automática · 30%'],
    [{ mode: 'auto', target: 120 }, 'Automática · 120'],
    [{ mode: 'auto', target: -5 }, 'Automática · 30%'],
    [{ mode: 'auto', target: 'many' }, 'Automática · 30%'],
    [{ mode: 'auto', target: 12.7 }, 'Automática · 12'],
    [{ mode: 'custom', shootType: 'portrait' }, 'Retrato / ensaio'],
    [{ mode: 'custom', shootType: 'others' }, 'Outros'],
    [{ mode: 'custom', shootType: 'underwater' }, 'Personalizada'],
  ])('%j gives %s', (rec, text) => {
    expect(cullSummary(rec)).toBe(text)
  })
})
