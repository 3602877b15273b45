import { describe, expect, it } from 'vitest'
import {
  batchCheck, cardHeight, cardTags, chooseSort, columnsFor, emptyText, frameOf, headerStatus,
  rowWindow, scrollToCard, sizeFill, sortLabel, sprayPick, stackControl,
} from '../../src/screens/grid'
import type { PhotoVerdict } from '../../src/cull/classify'

const idle = { running: false, phase: '' as const, done: 0, total: 0 }

describe('header and empty grid', () => {
  it.each([
    [{ ...idle, running: true, phase: 'faces' as const }, null, 'Analisando rostos e olhos…'],
    [{ ...idle, running: true, phase: 'images' as const }, { analyzedAt: 5, analysisMs: 1 }, 'Lendo e analisando as fotos…'],
    [idle, { analyzedAt: 5, analysisMs: 75_000 }, 'Seleção feita pela IA em 1 min 15 s'],
    [idle, { analyzedAt: 5, analysisMs: null }, 'Seleção feita pela IA em —'],
    [idle, { analyzedAt: null, analysisMs: null }, 'Ainda não analisado'],
  ])('status %#', (analysis, album, text) => expect(headerStatus(analysis, album).text).toBe(text))

  it.each([
    [0, '', 'Nenhuma foto nesta pasta.'],
    [0, 'x', 'Nenhuma foto nesta pasta.'],
    [5, 'IMG_9', 'Nada encontrado para "IMG_9".'],
    [5, '', 'Nenhuma foto nesta categoria.'],
  ])('%i photos, search %j', (n, q, text) => expect(emptyText(n, q)).toBe(text))
})

describe('sort and size tools', () => {
  it('flips the direction on the current key and keeps it on another', () => {
    expect(chooseSort('date', false, 'date')).toEqual({ sort: 'date', sortDesc: true })
    expect(chooseSort('date', true, 'name')).toEqual({ sort: 'name', sortDesc: true })
  })
  it('has no label for an unknown stored key', () => {
    expect(sortLabel('sharp')).toBe('Nitidez')
    expect(sortLabel('bogus')).toBe('')
  })
  it('fills the size track from the smallest to the largest card', () => {
    expect([sizeFill(160), sizeFill(290), sizeFill(420)]).toEqual([0, 0.5, 1])
  })
})

describe('card', () => {
  const v = (over: Partial<PhotoVerdict>): Partial<PhotoVerdict> => over
  it.each([
    ['highlight and rejected win over eyes and focus', {}, v({ highlight: true, pick: -1, eyesClosed: true, blurry: true }), ['highlight', 'rejected']],
    ['eyes before focus', {}, v({ eyesClosed: true, blurry: true }), ['eyes']],
    ['focus alone', {}, v({ blurry: true }), ['focus']],
    ['edited and warning last', { editedThumb: 'e.jpg' }, v({ warning: 'Muito escura' }), ['edited', 'warning']],
    ['no warning tag over a read error', { error: 'falhou' }, v({ warning: 'falhou' }), []],
  ])('%s', (_, photo, r, kinds) => expect(cardTags({ editedThumb: null, error: null, ...photo }, r).map((t) => t.kind)).toEqual(kinds))

  it('carries the warning text as the alert tag title', () => {
    expect(cardTags({}, { warning: 'Muito clara' })[0]).toMatchObject({ text: '', title: 'Muito clara' })
  })

  it('shows a stack counter on the best photo of a group, "parecida" on members, nothing alone', () => {
    const open = new Set(['g1'])
    expect(stackControl({ isBest: true, groupSize: 5, groupId: 'g1' }, open)).toMatchObject({ kind: 'stack', count: 4, open: true, title: 'Recolher pilha' })
    expect(stackControl({ isBest: true, groupSize: 5, groupId: 'g1' }, new Set())).toMatchObject({ open: false, title: 'Ver as parecidas' })
    expect(stackControl({ isBest: true, groupSize: 1, groupId: 'g2' }, open).kind).toBe('none')
    expect(stackControl({ duplicate: true, groupId: 'g1' }, open).kind).toBe('member')
  })

  it('draws the batch check by batch membership first, then selection', () => {
    expect(batchCheck(true, false)).toEqual({ look: 'marked', title: 'Tirar da seleção em lote' })
    expect(batchCheck(false, true)).toEqual({ look: 'selected', title: 'Selecionar em lote' })
    expect(batchCheck(false, false).look).toBe('empty')
  })

  it('frames the edited thumbnail first, then an error, else a shimmer', () => {
    expect(frameOf({ thumb: 't.jpg', editedThumb: 'e.jpg' })).toEqual({ kind: 'image', path: 'e.jpg' })
    expect(frameOf({ thumb: 't.jpg', editedThumb: null })).toEqual({ kind: 'image', path: 't.jpg' })
    expect(frameOf({ thumb: null, error: 'x' }).kind).toBe('error')
    expect(frameOf({ thumb: null, error: null }).kind).toBe('pending')
  })

  it('sprays a rejection from a selected photo and a pick from any other', () => {
    expect(sprayPick({ selected: true, pick: 1 })).toBe(-1)
    expect(sprayPick({ selected: false, pick: -1 })).toBe(1)
    expect(sprayPick(undefined)).toBe(1)
  })
})

describe('rows near the viewport', () => {
  it('counts columns as an auto-fill template of minimum width does', () => {
    // 4 columns of 240 need 4*240 + 3*16 = 1008 px.
    expect(columnsFor(1008, 240)).toBe(4)
    expect(columnsFor(1007, 240)).toBe(3)
    expect(columnsFor(100, 240)).toBe(1)
    expect(cardHeight(1008, 4)).toBeCloseTo(7 + (240 - 14) * 1.25 + 38)
  })

  it('draws the visible rows and the overscan, and keeps the space of the others', () => {
    const w = rowWindow({ count: 5000, columns: 5, rowHeight: 300, scrollTop: 316 * 100, viewport: 700, overscan: 2 })
    expect(w.start).toBe(98 * 5)
    // The last row in sight is floor(32300 / 316) = 102, two more after it.
    expect(w.end).toBe(105 * 5)
    expect(w.padTop).toBe(98 * 316)
    expect(w.padBottom).toBe((1000 - 1 - 104) * 316)
    // Every row is accounted for: drawn rows plus both spaces make the full height.
    expect(w.padTop + w.padBottom + ((w.end - w.start) / 5) * 316).toBe(1000 * 316)
  })

  it.each([
    ['empty', { count: 0, scrollTop: 0 }, { start: 0, end: 0, padTop: 0, padBottom: 0 }],
    ['top', { count: 7, scrollTop: 0 }, { start: 0, end: 7, padTop: 0, padBottom: 0 }],
    ['past the end', { count: 7, scrollTop: 99_999 }, { start: 0, end: 7, padTop: 0, padBottom: 0 }],
  ])('%s', (_, o, expected) => {
    expect(rowWindow({ columns: 3, rowHeight: 100, viewport: 500, ...o })).toEqual(expected)
  })

  it('keeps the last partial row whole after the end', () => {
    const w = rowWindow({ count: 11, columns: 5, rowHeight: 100, scrollTop: 0, viewport: 50, overscan: 0 })
    expect([w.start, w.end]).toEqual([0, 5])
    expect(w.padBottom).toBe(2 * 116)
  })

  it.each([
    ['already whole', 6, 116, null],
    ['above', 0, 200, 0],
    ['below: its bottom at the viewport bottom', 30, 0, 10 * 116 + 100 - 400],
  ])('scrolls a card into view: %s', (_, index, scrollTop, expected) => {
    expect(scrollToCard({ index, columns: 3, rowHeight: 100, scrollTop, viewport: 400 })).toBe(expected)
  })

  it('shows the top of a card taller than the viewport', () => {
    expect(scrollToCard({ index: 3, columns: 3, rowHeight: 500, scrollTop: 0, viewport: 300 })).toBe(516)
  })
})
