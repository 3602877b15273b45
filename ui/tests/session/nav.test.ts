import { describe, expect, it } from 'vitest'
import { move, toggleMarked, toggleStack } from '../../src/session/nav'
import { album, photo } from '../fixtures/build'
import { storeWith } from './stand-in'

/** Five photos a to e in capture order; the search "x" hides c. */
function setup(active: string | null, marked: string[] = []) {
  const photos = ['a', 'b', 'c', 'd', 'e'].map((id, i) =>
    photo({ id, relPath: `${id}${id === 'c' ? '' : 'x'}.jpg`, capturedAt: i * 1000 }))
  const s = storeWith({}, album('al', photos))
  s.store.state.activeId = active
  s.store.state.marked = new Set(marked)
  return s
}

describe('toggleMarked', () => {
  it.each([
    ['adds a photo', 'a', [], 'b', false, '', ['b']],
    ['removes a marked one', 'a', ['b', 'd'], 'b', false, '', ['d']],
    ['adds a range forward, both ends included', 'b', ['e'], 'd', true, '', ['e', 'b', 'c', 'd']],
    ['adds a range backward from the active photo', 'd', [], 'a', true, '', ['d', 'c', 'b', 'a']],
    ['a range skips what is not visible', 'b', [], 'e', true, 'x', ['b', 'd', 'e']],
    ['a range with the active photo filtered out changes nothing', 'c', ['a'], 'e', true, 'x', ['a']],
    ['a range to a photo filtered out changes nothing', 'a', [], 'c', true, 'x', []],
    ['a range without an active photo toggles the one', null, [], 'c', true, '', ['c']],
  ])('%s', (_n, active, marked, id, range, search, expected) => {
    const { store } = setup(active, marked)
    store.state.search = search
    const before = store.state.marked
    toggleMarked(store, id, range)
    expect([...store.state.marked]).toEqual(expected)
    // The set is replaced for its observers, never changed in place.
    expect([...before]).toEqual(marked)
  })
})

describe('move', () => {
  it.each([
    ['forward', 'b', '', 1, 'c'],
    ['backward', 'b', '', -1, 'a'],
    ['stays on the last', 'e', '', 1, 'e'],
    ['stays on the first', 'a', '', -3, 'a'],
    ['a long step stops at the end', 'b', '', 10, 'e'],
    ['an active photo filtered out counts as the first', 'c', 'x', 1, 'b'],
    ['no active photo counts as the first', null, '', 0, 'a'],
  ])('%s', (_n, active, search, step, expected) => {
    const { store } = setup(active)
    store.state.search = search
    move(store, step)
    expect(store.state.activeId).toBe(expected)
  })

  it('does nothing when nothing is visible', () => {
    const { store } = setup('b')
    store.state.search = 'nothing matches'
    move(store, 1)
    expect(store.state.activeId).toBe('b')
  })
})

describe('toggleStack', () => {
  it('opens a closed stack and closes an open one, replacing the set', () => {
    const { store } = setup('a')
    store.state.expanded = new Set(['g1'])
    const before = store.state.expanded
    toggleStack(store, 'g2')
    expect([...store.state.expanded]).toEqual(['g1', 'g2'])
    toggleStack(store, 'g1')
    expect([...store.state.expanded]).toEqual(['g2'])
    expect([...before]).toEqual(['g1'])
  })
})
