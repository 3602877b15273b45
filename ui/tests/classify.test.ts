import { describe, expect, it } from 'vitest'
import {
  bigFaces, classify, exposureIssue, hamming, judgedFaces, matches, median,
  type PhotoVerdict,
} from '../src/cull/classify'
import { faceDistance } from '../src/util/descriptor'
import type { Photo } from '../src/types'
import { desc, face, metrics, photo } from './fixtures/build'
import { loadAlbum } from './fixtures/load'

function verdicts(photos: Photo[], opts = {}): Record<string, PhotoVerdict> {
  return Object.fromEntries(classify(photos, opts).byId)
}

describe('helpers', () => {
  it('median', () => {
    expect(median([3, 1, 2])).toBe(2)
    expect(median([4, 1, 3, 2])).toBe(2.5)
    expect(median([])).toBe(0)
  })

  it.each([
    ['0123456789abcdef', '0123456789abcdef', 0],
    ['00000000000000ff', '0000000000000000', 8],
    ['ffffffffffffffff', '0000000000000000', 64],
    ['80000000000000000'.slice(0, 16), '0000000000000000', 1],
    ['FFFFFFFF00000000', 'ffffffff00000000', 0],
    ['', '0000000000000000', 64],
    [null, '0000000000000000', 64],
    ['zzzzzzzzzzzzzzzz', 'zzzzzzzzzzzzzzzz', 64],
    ['00000000000000', '00000000000000', 64],
    ['0000000g00000000', '0000000000000000', 64],
  ])('hamming(%s, %s) = %i', (a, b, n) => {
    expect(hamming(a, b)).toBe(n)
  })

  it('exposureIssue: first rule wins and limits are strict', () => {
    const ok = { highlights: 0.01, shadows: 0.05, brightness: 0.5 }
    expect(exposureIssue({ ...ok, highlights: 0.12 })).toBeNull()
    expect(exposureIssue({ ...ok, highlights: 0.13, shadows: 0.5 })).toBe('Altas luzes estouradas')
    expect(exposureIssue({ ...ok, shadows: 0.36, brightness: 0.05 })).toBe('Sombras muito fechadas')
    expect(exposureIssue({ ...ok, brightness: 0.09 })).toBe('Muito escura')
    expect(exposureIssue({ ...ok, brightness: 0.93 })).toBe('Muito clara')
    expect(exposureIssue({ ...ok, brightness: 0.1 })).toBeNull()
  })

  it('bigFaces keeps wide, confident faces in stored order', () => {
    const faces = [face({ w: 0.05, score: 0.5 }), face({ w: 0.049 }), face({ score: 0.49 }), face({ w: 0.4 })]
    expect(bigFaces({ faces })).toEqual([faces[0], faces[3]])
    expect(bigFaces({ faces: null })).toEqual([])
  })

  it('judgedFaces keeps only faces near a key face, ignoring malformed descriptors', () => {
    const key = desc(0)
    const near = face({ descriptor: desc(0, { 0: 0.51 }) })
    const far = face({ descriptor: desc(0, { 0: 0.53 }) })
    const short = face({ descriptor: key.slice(0, 64) })
    const broken = face({ descriptor: desc(0, { 5: NaN }) })
    const faces = [near, far, short, broken]
    expect(judgedFaces({ faces }, [key])).toEqual([near])
    expect(judgedFaces({ faces }, [])).toEqual(faces)
    expect(faceDistance(near.descriptor, key)).toBeCloseTo(0.51, 12)
  })

  it('matches maps each filter to its verdict field', () => {
    const v = { selected: true, highlight: false, blurry: true, eyesClosed: false, duplicate: false, warning: 'x' } as PhotoVerdict
    expect(['all', 'selected', 'highlights', 'blurry', 'eyes', 'duplicates', 'warnings', 'other'].map((f) => matches(f, v)))
      .toEqual([true, true, false, true, false, false, true, true])
    expect(matches('warnings', { ...v, warning: null })).toBe(false)
  })
})

describe('classify: scores', () => {
  const photos = loadAlbum('score-basics').photos
  const v = verdicts(photos)

  it('scores a plain photo at the photo reference', () => {
    expect(v['plain.jpg'].sharpRel).toBe(1)
    expect(v['plain.jpg'].score).toBeCloseTo(0.709943, 5)
    expect(v['plain.jpg'].blurry).toBe(false)
  })

  it('adds the face part of one judged face', () => {
    expect(v['face.jpg'].score).toBeCloseTo(0.765443, 5)
    expect(v['face.jpg'].faces).toBe(1)
  })

  it('halves a blurred photo', () => {
    expect(v['soft.jpg'].sharpRel).toBeCloseTo(0.4, 12)
    expect(v['soft.jpg'].blurry).toBe(true)
    expect(v['soft.jpg'].score).toBeCloseTo(0.247829, 5)
    expect(v['soft.jpg'].rating).toBe(2)
    expect(v['soft.jpg'].color).toBe('red')
  })

  it('gives no warning for highlights at exactly the limit', () => {
    expect(v['hl-edge.jpg'].warning).toBeNull()
  })

  it('an error without metrics: warning, score 0, no category, counted in all and warnings', () => {
    expect(v['failed.jpg']).toEqual({
      score: 0, blurry: false, eyesClosed: false, warning: 'arquivo corrompido', faces: 0,
      aiHighlight: false, pick: 0, selected: false, highlight: false,
      aiRating: 0, aiColor: null, rating: 0, color: null,
    })
  })

  it('an error with old metrics still takes part in the chains and the selection', () => {
    const e = v['failed-old.jpg']
    expect(e.score).toBe(0)
    expect(e.warning).toBe('falha ao ler')
    expect('sharpRel' in e).toBe(false)
    expect(e).toMatchObject({ groupId: 'failed-old.jpg', groupSize: 1, isBest: true, aiSelected: false })
    // In mode auto it is clean and best, so it ranks in tier 0 despite its score of 0.
    const auto = verdicts(photos, { cull: { mode: 'auto', target: 5 } })
    expect(auto['failed-old.jpg'].aiSelected).toBe(true)
    expect(auto['soft.jpg'].aiSelected).toBe(false)
  })

  it('a photo not analysed yet has no chain fields', () => {
    expect(Object.keys(v['pending.jpg'])).not.toContain('groupId')
    expect(Object.keys(v['pending.jpg'])).not.toContain('aiSelected')
  })

  it('counts each category', () => {
    expect(classify(photos).counts).toEqual({ all: 8, selected: 4, highlights: 1, blurry: 1, eyes: 0, duplicates: 0, warnings: 2 })
  })

  it('byId behaves as a map in input order; a repeated id keeps its first place and the last verdict', () => {
    const ps = [
      photo({ id: 'b', relPath: 'b.jpg', metrics: metrics(100) }),
      photo({ id: 'a', relPath: 'a.jpg', error: 'x' }),
      photo({ id: 'b', relPath: 'c.jpg', metrics: metrics(100), user: { rating: 2 } }),
    ]
    const { byId } = classify(ps)
    expect(byId.size).toBe(2)
    expect([...byId.keys()]).toEqual(['b', 'a'])
    expect(byId.get('b')?.rating).toBe(2)
    expect(byId.has('a')).toBe(true)
    expect(byId.get('zzz')).toBeUndefined()
    expect([...byId.values()].map((v) => v.warning)).toEqual([null, 'x'])
  })

  it.each(['chains', 'hostile', 'keyfaces', 'marks', 'score-basics', 'selection-auto', 'shoot'])(
    'the counters of %s are those of its verdicts, read or not', (name) => {
      const album = loadAlbum(name)
      const c = classify(album.photos, { cull: album.cull })
      const vs = album.photos.map((p) => c.byId.get(p.id)!)
      const expected = Object.fromEntries(Object.keys(c.counts).map((k) => [k, vs.filter((v) => matches(k, v)).length]))
      expect(c.counts).toEqual(expected)
      // Read twice, a verdict is the same record.
      expect(c.byId.get(album.photos[0].id)).toBe(vs[0])
    })

  it('the empty album', () => {
    const c = classify([])
    expect(c.byId.size).toBe(0)
    expect(c.groups).toEqual([])
    expect(Object.values(c.counts).every((n) => n === 0)).toBe(true)
  })

  it('both references fall back to 1', () => {
    const zero = [
      photo({ relPath: 'a.jpg', metrics: metrics(0), faces: [face({ sharpness: 0 })] }),
      photo({ relPath: 'b.jpg', metrics: metrics(0) }),
    ]
    const r = verdicts(zero, { cull: { blur: { on: false } } })
    expect(r['a.jpg'].sharpRel).toBe(0)
    const faced = [photo({ relPath: 'c.jpg', metrics: metrics(0), faces: [face({ sharpness: 0.7 }), face({ w: 0.1, sharpness: 9 })] })]
    // The widest big face decides, read against a face reference of its own value.
    expect(verdicts(faced)['c.jpg'].sharpRel).toBe(1)
  })

  it('judges sharpness relative to the widest face, but the absolute limit on the whole photo', () => {
    const ps = [
      photo({ relPath: 'a.jpg', metrics: metrics(20), faces: [face({ w: 0.3, sharpness: 50 })] }),
      photo({ relPath: 'b.jpg', metrics: metrics(200), faces: [face({ w: 0.3, sharpness: 50 })] }),
    ]
    const r = verdicts(ps)
    expect(r['a.jpg'].sharpRel).toBe(1)
    expect(r['a.jpg'].blurry).toBe(true)
    expect(r['b.jpg'].blurry).toBe(false)
  })
})

describe('classify: duplicate chains', () => {
  const photos = loadAlbum('chains').photos

  it('chains at level 1: 31 s apart is too far, drift is followed, undated joins, bad hashes never chain', () => {
    expect(classify(photos).groups).toEqual([
      ['undated.jpg', 'first-dated.jpg'],
      ['pair-1.jpg'], ['pair-2.jpg'],
      ['drift-a.jpg', 'drift-b.jpg', 'drift-c.jpg'],
      ['bad-1.jpg'], ['bad-2.jpg'],
    ])
  })

  it('level 2 joins the 31 s pair', () => {
    expect(classify(photos, { cull: { duplicates: { level: 2 } } }).groups).toContainEqual(['pair-1.jpg', 'pair-2.jpg'])
  })

  it('an invalid level counts as level 1; detection off leaves every photo alone', () => {
    expect(classify(photos, { cull: { duplicates: { level: 7 } } }).groups).toEqual(classify(photos).groups)
    expect(classify(photos, { cull: { duplicates: { on: false } } }).groups).toHaveLength(photos.length)
  })

  it('sets group fields on every member', () => {
    const v = verdicts(photos)
    expect(v['drift-c.jpg']).toMatchObject({ groupId: 'drift-a.jpg', groupSize: 3 })
    expect(['drift-a.jpg', 'drift-b.jpg', 'drift-c.jpg'].filter((id) => v[id].isBest)).toEqual(['drift-a.jpg'])
    expect(v['drift-b.jpg'].duplicate).toBe(true)
    expect(v['drift-b.jpg'].rating).toBe(3)
    expect(v['drift-b.jpg'].color).toBe('yellow')
  })

  it('orders equal capture times by natural relPath, long digit runs included', () => {
    const t = 5000
    const ps = ['IMG_20240101123045678901.jpg', 'IMG_20240101123045678900.jpg', 'img_10.jpg', 'img_9.jpg']
      .map((relPath) => photo({ relPath, capturedAt: t, metrics: metrics(100) }))
    expect(classify(ps).groups).toEqual([[
      'img_9.jpg', 'img_10.jpg', 'IMG_20240101123045678900.jpg', 'IMG_20240101123045678901.jpg',
    ]])
  })

  it('prefers a clean photo over a better-scored blurred one, and the earlier of equal scores', () => {
    const h = 'abcdefabcdefabcd'
    const ps = [
      // Blurred only by the absolute limit: its face keeps the focus up.
      photo({ relPath: 'blurred.jpg', capturedAt: 1000, metrics: metrics(20, { hash: h }), faces: [face({ sharpness: 100 })] }),
      photo({ relPath: 'clean.jpg', capturedAt: 2000, metrics: metrics(100, { hash: h, highlights: 0.25 }), faces: [face({ sharpness: 50 })] }),
      photo({ relPath: 'twin.jpg', capturedAt: 3000, metrics: metrics(100, { hash: h, highlights: 0.25 }), faces: [face({ sharpness: 50 })] }),
      // Far apart in time: they only set the face reference to 100.
      ...[1, 2].map((i) => photo({ relPath: `filler-${i}.jpg`, capturedAt: i * 1e7, metrics: metrics(100), faces: [face({ sharpness: 100 })] })),
    ]
    const v = verdicts(ps)
    expect(v['blurred.jpg'].blurry).toBe(true)
    expect(v['clean.jpg'].blurry).toBe(false)
    expect(v['blurred.jpg'].score).toBeGreaterThan(v['clean.jpg'].score)
    expect(v['clean.jpg'].score).toBe(v['twin.jpg'].score)
    expect(v['blurred.jpg'].groupSize).toBe(3)
    expect(['blurred.jpg', 'clean.jpg', 'twin.jpg'].map((id) => v[id].isBest)).toEqual([false, true, false])
  })
})

describe('classify: selection and highlights', () => {
  const photos = loadAlbum('selection-auto').photos

  it('auto with target 0 selects 30% rounded half up', () => {
    const five = photos.slice(0, 5)
    const v = verdicts(five, { cull: { mode: 'auto', target: 0 } })
    expect(Object.keys(v).filter((id) => v[id].aiSelected)).toEqual(['sel-04.jpg', 'sel-05.jpg'])
    expect(verdicts(photos, { cull: { mode: 'auto' } })).toSatisfy(
      (r: Record<string, PhotoVerdict>) => Object.values(r).filter((x) => x.aiSelected).length === 6)
  })

  it('auto coerces the target and ranks clean best photos first', () => {
    const ps = photos.slice(0, 4).concat(photo({ relPath: 'soft.jpg', metrics: metrics(10), capturedAt: 1 }))
    expect(Object.values(verdicts(photos.slice(0, 5), { cull: { mode: 'auto', target: -5 } })).filter((x) => x.aiSelected)).toHaveLength(2)
    for (const target of [4.9, '4']) {
      const v = verdicts(ps, { cull: { mode: 'auto', target } })
      expect(Object.values(v).filter((x) => x.aiSelected)).toHaveLength(4)
      expect(v['soft.jpg'].aiSelected).toBe(false)
    }
    const all = verdicts(ps, { cull: { mode: 'auto', target: 5 } })
    expect(all['soft.jpg'].aiSelected).toBe(true)
  })

  it('20 selected photos put the highlight threshold at the 3rd score', () => {
    const c = classify(photos, { cull: { mode: 'custom' } })
    expect(c.counts.selected).toBe(20)
    const lit = photos.filter((p) => c.byId.get(p.id)?.highlight).map((p) => p.id)
    expect(lit).toEqual(['sel-18.jpg', 'sel-19.jpg', 'sel-20.jpg'])
    expect(c.byId.get('sel-20.jpg')).toMatchObject({ rating: 5, color: 'blue', aiHighlight: true })
    expect(c.byId.get('sel-17.jpg')).toMatchObject({ rating: 4, color: null, aiHighlight: false })
    expect(classify(photos, { cull: { mode: 'custom', highlights: false } }).counts.highlights).toBe(0)
  })

  it('a single selected photo sets the threshold at its own score', () => {
    const c = classify(photos.slice(0, 1))
    expect(c.byId.get('sel-01.jpg')).toMatchObject({ aiSelected: true, aiHighlight: true })
  })

  it('never highlights below 0.55', () => {
    // Dark photos: selected (score above 0.32) but below the highlight floor.
    const dark = photos.slice(0, 3).map((p) => ({ ...p, metrics: { ...p.metrics!, brightness: 0.05, shadows: 0.3 } }))
    const c = classify(dark)
    const scores = [...c.byId.values()].map((x) => x.score)
    expect(Math.max(...scores)).toBeLessThan(0.55)
    expect(Math.min(...scores)).toBeGreaterThanOrEqual(0.32)
    expect(c.counts).toMatchObject({ selected: 3, highlights: 0 })
  })

  it('custom mode skips photos below the score floor', () => {
    const ps = [
      photo({ relPath: 'a.jpg', metrics: metrics(50, { brightness: 0.01, highlights: 0.2 }) }),
      ...[1, 2].map((i) => photo({ relPath: `ref-${i}.jpg`, capturedAt: i * 1e7, metrics: metrics(100) })),
    ]
    const v = verdicts(ps)['a.jpg']
    expect(v.score).toBeLessThan(0.32)
    expect(v.aiSelected).toBe(false)
  })
})

describe('classify: user marks', () => {
  const photos = loadAlbum('marks').photos

  it('applies picks, ratings and colours over the automatic decision', () => {
    const v = verdicts(photos)
    expect(v['rejected.jpg']).toMatchObject({ aiSelected: true, pick: -1, selected: false, highlight: false, rating: 0 })
    expect(v['cleared.jpg']).toMatchObject({ aiHighlight: true, highlight: true, aiColor: 'blue', color: null })
    expect(v['zero.jpg']).toMatchObject({ selected: true, aiRating: 4, rating: 0 })
    expect(v['five.jpg']).toMatchObject({ aiHighlight: false, highlight: true, aiRating: 5, rating: 5 })
    expect(v['picked-blurry.jpg']).toMatchObject({ blurry: true, selected: true, aiRating: 2, aiColor: 'red', color: 'green' })
  })

  it('with useMine off the automatic decision returns', () => {
    const on = classify(photos)
    const off = classify(photos, { useMine: false })
    expect(off.byId.get('rejected.jpg')).toMatchObject({ pick: 0, selected: true })
    expect(off.byId.get('cleared.jpg')?.color).toBe('blue')
    expect(off.byId.get('picked-blurry.jpg')?.selected).toBe(false)
    expect([on.counts.selected, off.counts.selected]).toEqual([4, 4])
    // Marks never change the measured fields.
    for (const id of on.byId.keys()) {
      const a = on.byId.get(id)!
      const b = off.byId.get(id)!
      expect([a.score, a.blurry, a.groupId, a.aiSelected, a.aiHighlight]).toEqual([b.score, b.blurry, b.groupId, b.aiSelected, b.aiHighlight])
    }
  })
})

describe('classify: key people', () => {
  const photos = loadAlbum('keyfaces').photos
  const key = photos[0].faces![0].descriptor

  it('judges only key people, so a stranger with closed eyes does not count', () => {
    const without = verdicts(photos)
    const withKey = verdicts(photos, { keyFaces: [key] })
    expect(without['couple-1.jpg'].eyesClosed).toBe(true)
    expect(withKey['couple-1.jpg'].eyesClosed).toBe(false)
    expect(withKey['guest.jpg'].eyesClosed).toBe(false)
    expect(without['old-desc.jpg'].eyesClosed).toBe(true)
    expect(withKey['old-desc.jpg'].eyesClosed).toBe(false)
  })

  it('a photo without a key person gets the neutral face part; sharpness still uses every face', () => {
    const withKey = verdicts(photos, { keyFaces: [key] })
    const base = photos[2]
    const noFaces = verdicts([...photos.slice(0, 2), { ...base, faces: [] }, ...photos.slice(3)], { keyFaces: [key] })
    expect(withKey['guest.jpg'].score).toBe(noFaces['guest.jpg'].score)
    expect(withKey['guest.jpg'].sharpRel).toBe(verdicts(photos)['guest.jpg'].sharpRel)
  })

  it('malformed key faces are ignored', () => {
    const v = verdicts(photos, { keyFaces: [key.slice(0, 64), [NaN, ...key.slice(1)]] })
    expect(v['couple-1.jpg'].eyesClosed).toBe(true)
  })
})
