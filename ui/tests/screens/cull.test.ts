import { describe, expect, it } from 'vitest'
import {
  chipOn, chipTarget, chooseMode, chooseShootType, countBase, groupPicture, percentage, previewCounts,
  restoreMarks, workingCopy,
} from '../../src/screens/cull'
import { DEFAULT_MARKS, defaultCull } from '../../src/cull/settings'
import { hashOf, metrics, photo } from '../fixtures/build'

const analysed = (n: number) => Array.from({ length: n }, (_, i) =>
  photo({ relPath: `a${i}.jpg`, capturedAt: i * 3_600_000, metrics: metrics(100 + i, { hash: hashOf(i + 1) }) }))

describe('working copy', () => {
  it('counts the analysed photos, or all when none is analysed', () => {
    expect(countBase([...analysed(3), photo({}), photo({})])).toBe(3)
    expect(countBase(Array.from({ length: 7 }, () => photo({})))).toBe(7)
    expect(countBase([])).toBe(0)
  })

  it('starts an empty target at 30 % of the base, at least 1, and shows its percentage', () => {
    const w = workingCopy({ mode: 'auto', target: 0 }, 40)
    expect(w.target).toBe(12)
    expect(percentage(w.target, 40)).toBe(30)
    expect(workingCopy({}, 1).target).toBe(1)
    expect(workingCopy({ target: 7 }, 40).target).toBe(7)
    expect(percentage(3, 0)).toBe(300)
  })

  it('is its own copy: changing it leaves the given settings alone', () => {
    const stored = defaultCull('wedding')
    const w = workingCopy(stored, 10)
    w.marks.selected.stars = 1
    w.blur.level = 2
    restoreMarks(w)
    w.marks.rest.stars = 3
    expect(stored.marks.selected.stars).toBe(4)
    expect(stored.blur.level).toBe(1)
    expect(DEFAULT_MARKS.rest.stars).toBe(0)
  })

  it('lights a chip while the percentage is within 1 of it', () => {
    expect(chipTarget(40, 0.1)).toBe(4)
    expect(chipTarget(3, 0.1)).toBe(1)
    expect([chipOn(percentage(12, 40), 0.3), chipOn(percentage(13, 40), 0.3)]).toEqual([true, false])
  })
})

describe('choices', () => {
  it('takes the criteria of a shoot type and keeps mode, target, highlights, overwrite and marks', () => {
    const w = workingCopy({ mode: 'auto', target: 9, highlights: false, overwrite: false, blur: { on: true, level: 2 } }, 40)
    w.marks.eyes.stars = 4
    chooseShootType(w, 'sports')
    const sport = defaultCull('sports')
    expect([w.shootType, w.duplicates, w.blur, w.eyes]).toEqual(['sports', sport.duplicates, sport.blur, sport.eyes])
    expect([w.mode, w.target, w.highlights, w.overwrite, w.marks.eyes.stars]).toEqual(['auto', 9, false, false, 4])
  })

  it('gives an emptied target 30 % when the automatic card is chosen again', () => {
    const w = workingCopy({ mode: 'custom' }, 40)
    w.target = 0
    chooseMode(w, 'auto', 40)
    expect(w.target).toBe(12)
    w.target = 500
    chooseMode(w, 'auto', 40)
    expect(w.target).toBe(500)
  })

  it.each([
    [0, [1, 2, 1, 2, 1, 2, 1, 2], [1, 1, 1, 1, 1, 1, 1, 1]],
    [1, [3, 3, 3, 3], [2, 2, 2, 2]],
    [2, [4, 4, 4], [2, 2, 2]],
    [3, [6, 6], [3, 3]],
  ])('group picture of level %i', (level, sizes, best) => {
    const groups = groupPicture(level)
    expect(groups.map((g) => g.length)).toEqual(sizes)
    expect(groups.map((g) => g.indexOf(true) + 1)).toEqual(best)
    expect(groups.every((g) => g.filter(Boolean).length === 1)).toBe(true)
  })
})

describe('preview counts', () => {
  it('leaves out the user\'s marks while they are to be overwritten', () => {
    const photos = analysed(10)
    photos[0].user = { rating: null, pick: -1, color: null }
    photos[1].user = { rating: null, pick: -1, color: null }
    const keep = workingCopy({ mode: 'auto', target: 10, overwrite: false }, 10)
    const over = { ...keep, overwrite: true }
    expect(previewCounts(photos, keep, []).selected).toBe(8)
    expect(previewCounts(photos, over, []).selected).toBe(10)
  })
})
