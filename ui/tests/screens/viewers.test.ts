import { describe, expect, it } from 'vitest'
import {
  centredScroll, compareGrid, compareHeader, compareSet, eyeState, faceBoxes, focusPercent, imageBox, isClosedFace,
  onlyThis, percentIn, position, scoreText, showsDevelop, stripLook,
} from '../../src/screens/viewers'
import { face } from '../fixtures/build'

describe('compared set', () => {
  const groups = [['g1', 'g2', 'g3', 'g4', 'g5', 'g6', 'g7'], ['solo']]
  const byId = new Map<string, { groupId?: string }>([
    ['g1', { groupId: 'g1' }], ['g2', { groupId: 'g1' }], ['g7', { groupId: 'g1' }],
    ['solo', { groupId: 'solo' }], ['plain', {}],
  ])
  const known = new Set(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'g1', 'g2', 'g3', 'g4', 'g5', 'g6', 'g7', 'solo', 'plain'])
  const run = (marked: string[], activeId: string | null, has = (id: string) => known.has(id)) =>
    compareSet({ marked: new Set(marked), activeId, byId, groups, has })

  it.each([
    ['two in the batch', ['b', 'a'], 'g2', ['b', 'a'], 'seleção em lote'],
    ['seven in the batch: the first six added', ['g', 'f', 'e', 'd', 'c', 'b', 'a'], null, ['g', 'f', 'e', 'd', 'c', 'b'], 'seleção em lote'],
    ['one in the batch gives the active photo\'s group, in group order', ['a'], 'g7', ['g1', 'g2', 'g3', 'g4', 'g5', 'g6'], 'fotos parecidas'],
    ['a group of one: the active photo alone', [], 'solo', ['solo'], 'fotos parecidas'],
    ['no group id: the active photo alone', [], 'plain', ['plain'], 'fotos parecidas'],
    ['no active photo: nothing', ['a'], null, [], 'fotos parecidas'],
  ])('%s', (_, marked, activeId, ids, source) => {
    expect(run(marked as string[], activeId as string | null)).toEqual({ ids, source })
  })

  it('drops ids without a photo after taking the first six', () => {
    const gone = new Set(['b', 'g2'])
    const has = (id: string) => known.has(id) && !gone.has(id)
    expect(run(['a', 'b', 'c', 'd', 'e', 'f', 'g'], null, has).ids).toEqual(['a', 'c', 'd', 'e', 'f'])
    expect(run([], 'g1', has).ids).toEqual(['g1', 'g3', 'g4', 'g5', 'g6'])
    expect(run([], 'ghost', has).ids).toEqual([])
  })

  it('writes the header with count and source', () => {
    expect(compareHeader(1, 'fotos parecidas')).toBe('1 fotos · fotos parecidas · clique para dar zoom no mesmo ponto em todas')
  })

  it.each([[2, 2, 1], [3, 3, 1], [4, 3, 2], [5, 3, 2], [6, 3, 2], [1, 1, 1], [0, 0, 0]])('%i panes: %i columns, %i rows', (n, columns, rows) => {
    expect(compareGrid(n)).toEqual({ columns, rows })
  })
})

describe('compare footer', () => {
  it.each([[undefined, 0], [0, 0], [0.7, 50], [1.4, 100], [3, 100], [0.353, 25]])('focus of sharpRel %j is %i %%', (rel, p) => {
    expect(focusPercent(rel)).toBe(p)
  })

  it('names the eye state: closed wins, then faces counted, then none', () => {
    expect(eyeState({ eyesClosed: true, faces: 2 })).toEqual({ icon: 'eye-off', text: 'Olhos fechados', warn: true })
    expect(eyeState({ eyesClosed: false, faces: 1 })).toEqual({ icon: 'eye', text: 'Olhos abertos', warn: false })
    expect(eyeState({ eyesClosed: false, faces: 0 }).text).toBe('Sem rostos')
    expect(eyeState(undefined).text).toBe('Sem rostos')
  })

  it('rounds the score to a whole note', () => {
    expect(scoreText(0.876)).toBe('Nota 88')
    expect(scoreText(undefined)).toBe('Nota 0')
  })

  it('"Só esta" chooses one and rejects every other, a stranger chooses none', () => {
    expect(onlyThis(['a', 'b', 'c', 'd'], 'c')).toEqual({ chosen: ['c'], rejected: ['a', 'b', 'd'] })
    expect(onlyThis(['a', 'b'], 'x')).toEqual({ chosen: [], rejected: ['a', 'b'] })
  })
})

describe('loupe image box', () => {
  it.each([
    ['a wide photo in a tall area fills the width', { width: 6000, height: 4000 }, { w: 900, h: 900 }, { w: 900, h: 600 }],
    ['a tall photo in a wide area fills the height', { width: 4000, height: 6000 }, { w: 900, h: 600 }, { w: 400, h: 600 }],
    ['no width: 1.5', { height: 4000 }, { w: 600, h: 600 }, { w: 600, h: 400 }],
    ['a zero height: 1.5', { width: 6000, height: 0 }, { w: 1200, h: 400 }, { w: 600, h: 400 }],
    ['an unmeasured area: nothing', { width: 6000, height: 4000 }, { w: 0, h: 500 }, { w: 0, h: 0 }],
  ])('%s', (_, photo, area, box) => {
    const b = imageBox(photo, area)
    expect(b.w).toBeCloseTo(box.w, 9)
    expect(b.h).toBeCloseTo(box.h, 9)
  })
})

describe('face boxes', () => {
  it.each([
    ['wide with a low ratio', { w: 0.05, leftEar: 0.1, rightEar: 0.2 }, true],
    ['ratio right at the limit', { w: 0.2, leftEar: 0.19, rightEar: 0.19 }, false],
    ['narrow with a low ratio', { w: 0.0499, leftEar: 0.05, rightEar: 0.05 }, false],
    ['wide and open', { w: 0.3, leftEar: 0.3, rightEar: 0.3 }, false],
  ])('%s', (_, f, closed) => expect(isClosedFace(f)).toBe(closed))

  it('boxes every stored face in percent, a low detection score included', () => {
    const boxes = faceBoxes([face({ x: 0.1, y: 0.2, w: 0.25, h: 0.3, leftEar: 0.1, rightEar: 0.1 }), face({ score: 0.1, w: 0.02 })])
    expect(boxes).toHaveLength(2)
    expect(boxes[0]).toMatchObject({ closed: true, label: 'olhos fechados' })
    expect([boxes[0].left, boxes[0].top, boxes[0].width, boxes[0].height].map((v) => Math.round(v * 1e9) / 1e9)).toEqual([10, 20, 25, 30])
    expect(boxes[1]).toMatchObject({ closed: false, label: 'olhos abertos' })
    expect(faceBoxes(null)).toEqual([])
  })

  it('draws the edit live only when it changes something', () => {
    expect(showsDevelop(null)).toBe(false)
    expect(showsDevelop({ exposure: 0, contrast: 0, auto: true, preset: 'natural' })).toBe(false)
    expect(showsDevelop({ exposure: 0.35 })).toBe(true)
    expect(showsDevelop({ angle: -2 })).toBe(true)
  })
})

describe('loupe position and strip', () => {
  const vis = [{ id: 'a' }, { id: 'b' }, { id: 'c' }]
  it.each([
    ['first', 'a', '1 / 3', true, false],
    ['middle', 'b', '2 / 3', false, false],
    ['last', 'c', '3 / 3', false, true],
    ['not visible', 'z', '0 / 3', true, false],
    ['no active photo', null, '0 / 3', true, false],
  ])('%s', (_, id, text, first, last) => {
    expect(position(vis, id as string | null)).toMatchObject({ text, first, last })
  })

  it('an empty list disables both ends', () => {
    expect(position([], null)).toMatchObject({ text: '0 / 0', first: true, last: true })
  })

  it.each([
    ['active', true, { selected: false, pick: -1 }, 1, false],
    ['active and selected', true, { selected: true, pick: 1 }, 1, true],
    ['selected', false, { selected: true, pick: 0 }, 0.9, true],
    ['rejected', false, { selected: false, pick: -1 }, 0.3, false],
    ['other', false, { selected: false, pick: 0 }, 0.6, false],
    ['no verdict', false, undefined, 0.6, false],
  ])('strip look: %s', (_, active, v, opacity, dot) => {
    expect(stripLook(active, v)).toEqual({ opacity, dot })
  })

  it('centres an item within the strip\'s ends', () => {
    expect(centredScroll(700, 64, 400, 2000)).toBe(532)
    expect(centredScroll(10, 64, 400, 2000)).toBe(0)
    expect(centredScroll(1930, 64, 400, 2000)).toBe(1600)
    expect(centredScroll(100, 64, 400, 300)).toBe(0)
  })

  it('takes a point in percent, kept inside the rectangle', () => {
    const r = { left: 100, top: 50, width: 400, height: 200 }
    expect(percentIn(r, 200, 100)).toEqual({ x: 25, y: 25 })
    expect(percentIn(r, 50, 400)).toEqual({ x: 0, y: 100 })
    expect(percentIn({ left: 0, top: 0, width: 0, height: 0 }, 5, 5)).toEqual({ x: 50, y: 50 })
  })
})
