import { describe, expect, it } from 'vitest'
import { naturalCompare } from '../src/util/natural'

describe('naturalCompare', () => {
  it.each([
    ['img_9.jpg', 'img_10.jpg'],
    ['IMG_20240101123045678900.jpg', 'IMG_20240101123045678901.jpg'],
    ['a/IMG_7.jpg', 'a/img_8.jpg'],
    ['img_007.jpg', 'img_7.jpg'],
    ['B.jpg', 'b.jpg'],
    ['x1', 'x1a'],
    ['abc', 'abd'],
    ['2', '10'],
    ['0', '00'],
  ])('%s sorts before %s', (a, b) => {
    expect(naturalCompare(a, b)).toBeLessThan(0)
    expect(naturalCompare(b, a)).toBeGreaterThan(0)
  })

  it('is a total order: only equal strings tie', () => {
    expect(naturalCompare('a/b1.jpg', 'a/b1.jpg')).toBe(0)
    const names = ['f10', 'F2', 'f02', 'f2', 'f1', 'f', 'f01', 'e99999999999999999999']
    const sorted = [...names].sort(naturalCompare)
    expect(sorted).toEqual(['e99999999999999999999', 'f', 'f01', 'f1', 'F2', 'f02', 'f2', 'f10'])
    expect([...names].reverse().sort(naturalCompare)).toEqual(sorted)
  })
})
