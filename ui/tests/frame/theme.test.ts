import { describe, expect, it } from 'vitest'
import { themeFor } from '../../src/screens/theme'

describe('themeFor', () => {
  it.each([
    ['dark', false, 'dark'],
    ['dark', true, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['', true, 'light'],
    ['Dark', true, 'light'],
  ] as const)('%s with a dark system %s -> %s', (pref, systemDark, expected) => {
    expect(themeFor(pref, systemDark)).toBe(expected)
  })
})
