import { describe, expect, it } from 'vitest'
import {
  canvasSplit, editorKey, failureText, navDisabled, percentIn, positionText, presetLabel, splitAt, stageTag, stripLook,
} from '../../src/screens/editor'

const vis = ['a', 'b', 'c'].map((id) => ({ id }))

describe('header and navigation', () => {
  it.each([
    ['a', '1 / 3', { prev: true, next: false }],
    ['b', '2 / 3', { prev: false, next: false }],
    ['c', '3 / 3', { prev: false, next: true }],
    // Filtered out: position 0, previous off, next on (the move starts from the first).
    ['z', '0 / 3', { prev: true, next: false }],
    [null, '0 / 3', { prev: true, next: false }],
  ])('active %s', (id, text, nav) => {
    expect(positionText(vis, id)).toBe(text)
    expect(navDisabled(vis, id)).toEqual(nav)
  })

  it('stops both ways on a single photo and on an empty list', () => {
    expect(navDisabled([{ id: 'a' }], 'a')).toEqual({ prev: true, next: true })
    expect(navDisabled([], null)).toEqual({ prev: true, next: true })
    expect(positionText([], null)).toBe('0 / 0')
  })

  it('capitalises the preset badge without touching the rest', () => {
    expect(presetLabel('vibrante')).toBe('Vibrante')
    expect(presetLabel('pb-suave')).toBe('Pb-suave')
    expect(presetLabel('')).toBe('')
  })

  it('names the failure by its message, or by the value itself', () => {
    expect(failureText(new Error('WebGL2 indisponível'))).toBe('Preview de edição indisponível: WebGL2 indisponível')
    expect(failureText('sem textura')).toBe('Preview de edição indisponível: sem textura')
  })
})

describe('split, zoom origin and the tag', () => {
  const picture = { left: 100, top: 50, width: 400, height: 300 }
  it.each([
    [200, 0.25],
    [300, 0.5],
    [99, 0],
    [-50, 0],
    [500, 1],
    [900, 1],
  ])('pointer at %i gives %f', (x, f) => expect(splitAt(x, picture)).toBe(f))

  it('does not divide by a picture not laid out yet', () => {
    expect(splitAt(10, { left: 0, width: 0 })).toBe(0)
    expect(percentIn(10, 10, { left: 0, top: 0, width: 0, height: 0 })).toEqual({ x: 50, y: 50 })
  })

  it('measures the origin from the box\'s left and top edges', () => {
    expect(percentIn(200, 125, picture)).toEqual({ x: 25, y: 25 })
    expect(percentIn(500, 350, picture)).toEqual({ x: 100, y: 100 })
  })

  it.each([
    [false, false, null],
    [true, false, 0.3],
    [true, true, null],
    [false, true, null],
  ])('side by side %s, before %s: split %s', (side, before, out) => expect(canvasSplit(side, before, 0.3)).toBe(out))

  const edited = { exposure: 0.35 }
  it.each([
    [true, edited, false, 'Antes'],
    [true, null, true, 'Antes'],
    [false, null, false, 'Sem ajustes'],
    [false, { exposure: 0, contrast: 0, aspect: null }, false, 'Sem ajustes'],
    [false, null, true, null],
    [false, edited, false, null],
    [false, { aspect: 1 }, false, null],
    [false, { angle: -2.5 }, false, null],
  ])('before %s, edit %j, side by side %s: %s', (before, edit, side, tag) => expect(stageTag(before, edit, side)).toBe(tag))
})

describe('film strip', () => {
  const marked = new Set(['m'])
  it.each([
    [{ id: 'a', thumb: 't.jpg' }, 'a', false, { active: true, marked: false, selected: false, dim: false, dot: false, src: 't.jpg' }],
    [{ id: 'm', thumb: 't.jpg' }, 'a', false, { active: false, marked: true, selected: false, dim: false, dot: false, src: 't.jpg' }],
    [{ id: 's', thumb: 't.jpg' }, 'a', true, { active: false, marked: false, selected: true, dim: true, dot: false, src: 't.jpg' }],
    [{ id: 'e', thumb: 't.jpg', edit: { exposure: 1 }, editedThumb: 'e.jpg' }, 'a', false,
      { active: false, marked: false, selected: false, dim: true, dot: true, src: 'e.jpg' }],
    // An edit whose thumbnail has not come back yet shows the plain one and no dot.
    [{ id: 'e', thumb: 't.jpg', edit: { exposure: 1 }, editedThumb: null }, 'a', false,
      { active: false, marked: false, selected: false, dim: true, dot: false, src: 't.jpg' }],
    // A reset photo keeps no dot even if an old edited thumbnail name lingers.
    [{ id: 'r', thumb: null, edit: null, editedThumb: 'old.jpg' }, null, false,
      { active: false, marked: false, selected: false, dim: true, dot: false, src: 'old.jpg' }],
  ])('%j', (p, activeId, selected, look) => expect(stripLook(p, { activeId, marked, selected })).toEqual(look))
})

describe('editor keys', () => {
  const slider = { tagName: 'INPUT', type: 'range' }
  const field = { tagName: 'INPUT', type: 'text' }
  const key = (type: string, k: string, target: unknown = null, mods: { ctrlKey?: boolean; metaKey?: boolean } = {}) =>
    editorKey({ type, key: k, ctrlKey: !!mods.ctrlKey, metaKey: !!mods.metaKey, target })

  it.each([
    ['keydown', '\\', null, 'beforeOn'],
    ['keyup', '\\', null, 'beforeOff'],
    ['keydown', 'y', null, 'toggleSplit'],
    ['keydown', 'Y', null, 'toggleSplit'],
    // A slider dragged a moment ago keeps the focus; the keys still act there.
    ['keydown', '\\', slider, 'beforeOn'],
    ['keydown', 'y', slider, 'toggleSplit'],
    // In the preset name field the letters are typed.
    ['keydown', 'y', field, null],
    ['keydown', '\\', field, null],
    ['keydown', 'Y', { tagName: 'TEXTAREA' }, null],
    // The release always ends the held original.
    ['keyup', '\\', field, 'beforeOff'],
    ['keyup', 'y', null, null],
    ['keydown', 'x', null, null],
  ])('%s %s on %j', (type, k, target, out) => expect(key(type, k, target)).toBe(out))

  it('leaves Y with Ctrl or ⌘ alone', () => {
    expect(key('keydown', 'y', null, { ctrlKey: true })).toBeNull()
    expect(key('keydown', 'Y', null, { metaKey: true })).toBeNull()
  })
})
