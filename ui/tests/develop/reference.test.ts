import { describe, expect, it } from 'vitest'
import { caseSamples, developPixel, params } from './reference'
import { loadCases } from './cases'

const cases = loadCases()

describe('the float reference of the develop chain', () => {
  it('covers the whole table, with and without retouch', () => {
    expect(cases.length).toBeGreaterThan(30)
    expect(cases.some((k) => k.retouch)).toBe(true)
  })

  it.each(cases.map((k) => [k.name, k] as const))('%s: the native bytes exactly', (_, k) => {
    expect(developPixel(params(k.settings), caseSamples(k))).toEqual(k.expect)
  })
})
