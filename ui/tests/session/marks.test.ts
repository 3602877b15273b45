import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { color, pick, rate, resetMine, setUser, targets } from '../../src/session/marks'
import { CULL_KEY, applyCull, lastCull } from '../../src/session/cull'
import { flushSaves } from '../../src/session/saves'
import { defaultCull, normalizeCull } from '../../src/cull/settings'
import type { Album, UserMark } from '../../src/types'
import { album, hashOf, metrics, photo } from '../fixtures/build'
import { calls, held, storeWith } from './stand-in'

/**
 * Six photos whose verdicts are known: p0 blurry (red, 2 stars), p1 to p3
 * selected (green, 4 stars, with the settings below), p4 and p5 highlights (blue, 5 stars).
 */
const GREEN_SELECTED = normalizeCull({ marks: { selected: { stars: 4, color: 'green' } } })
function six(): Album {
  return album('a', Array.from({ length: 6 }, (_, i) => photo({
    id: `p${i}`, relPath: `p${i}.jpg`, capturedAt: i * 1e8, metrics: metrics(50 + i * 40, { hash: hashOf(i + 1) }),
  })), GREEN_SELECTED)
}

function setup(impl = {}) {
  const s = storeWith(impl, six())
  s.store.state.cull = normalizeCull(GREEN_SELECTED)
  return s
}

const user = (s: ReturnType<typeof setup>, id: string) => s.store.photoById.value.get(id)?.user
const verdict = (s: ReturnType<typeof setup>, id: string) => s.store.ai.value.byId.get(id)!

beforeEach(() => { vi.useFakeTimers() })
afterEach(() => { vi.useRealTimers() })

describe('targets', () => {
  it.each([
    ['the batch in marking order', ['p3', 'p0'], 'p1', ['p3', 'p0']],
    ['else the active photo', [], 'p1', ['p1']],
    ['else nothing', [], null, []],
  ])('%s', (_n, marked, active, expected) => {
    const s = setup()
    s.store.state.marked = new Set(marked)
    s.store.state.activeId = active
    expect(targets(s.store)).toEqual(expected)
  })
})

describe('setUser', () => {
  it('overlays the given fields, keeps null as not set, skips unknown ids and queues whole records', async () => {
    const s = setup()
    setUser(s.store, ['p1'], { rating: 3, color: 'red' })
    setUser(s.store, ['p1', 'nope', 'p2'], { rating: null, pick: 1 })
    expect(user(s, 'p1')).toEqual({ rating: null, pick: 1, color: 'red' })
    expect(user(s, 'p2')).toEqual({ rating: null, pick: 1, color: null })
    // Whole records replaced, never changed in place.
    expect(Object.isFrozen(user(s, 'p1'))).toBe(true)
    await flushSaves(s.store)
    expect(calls(s.sent, 'updatePhotos')[0].args).toEqual(['a', [
      { id: 'p1', user: { rating: null, pick: 1, color: 'red' } },
      { id: 'p2', user: { rating: null, pick: 1, color: null } },
    ]])
  })

  it('switches the user marks on when they were off and schedules a save', async () => {
    const s = setup()
    s.store.state.useMine = false
    setUser(s.store, ['p0'], { pick: 1 })
    expect(s.store.state.useMine).toBe(true)
    expect(verdict(s, 'p0').selected).toBe(true)
    await vi.advanceTimersByTimeAsync(400)
    expect(calls(s.sent, 'updatePhotos')).toHaveLength(1)
  })
})

describe('rate, pick and colour', () => {
  it('a rating on a batch of 3 applies to the 3, not to the active photo', () => {
    const s = setup()
    s.store.state.activeId = 'p5'
    s.store.state.marked = new Set(['p0', 'p1', 'p2'])
    rate(s.store, 3)
    expect(['p0', 'p1', 'p2', 'p5'].map((id) => verdict(s, id).rating)).toEqual([3, 3, 3, 5])
  })

  it('0 clears the rating and the category stars show again; pick 0 returns to automatic', () => {
    const s = setup()
    s.store.state.activeId = 'p1'
    rate(s.store, 1)
    pick(s.store, -1)
    expect([verdict(s, 'p1').rating, verdict(s, 'p1').selected]).toEqual([1, false])
    rate(s.store, 0)
    pick(s.store, 0)
    expect(user(s, 'p1')).toEqual({ rating: null, pick: null, color: null })
    expect([verdict(s, 'p1').rating, verdict(s, 'p1').selected]).toEqual([4, true])
  })

  it('a colour every target already shows is taken off; pressed again it is set', () => {
    const s = setup()
    s.store.state.activeId = 'p1'
    expect(verdict(s, 'p1').color).toBe('green')
    color(s.store, 'green')
    expect(user(s, 'p1')?.color).toBe('')
    expect(verdict(s, 'p1').color).toBeNull()
    color(s.store, 'green')
    expect(user(s, 'p1')?.color).toBe('green')
  })

  it('a batch where only some show the colour gets it on all', () => {
    const s = setup()
    s.store.state.marked = new Set(['p2', 'p4'])
    color(s.store, 'green')
    expect([user(s, 'p2')?.color, user(s, 'p4')?.color]).toEqual(['green', 'green'])
  })
})

describe('resetMine', () => {
  it('clears every photo with a mark present, the empty colour included, and says so', async () => {
    const s = setup()
    setUser(s.store, ['p0'], { color: '' })
    setUser(s.store, ['p3'], { pick: -1, rating: 2 })
    await flushSaves(s.store)
    resetMine(s.store)
    expect(s.store.photos.value.map((p) => p.user)).toEqual(
      Array(6).fill({ rating: null, pick: null, color: null }))
    expect(verdict(s, 'p0').color).toBe('red')
    await flushSaves(s.store)
    // Only the marked photos are sent.
    expect(calls(s.sent, 'updatePhotos')[1].args[1].map((p: { id: string }) => p.id)).toEqual(['p0', 'p3'])
    expect(s.store.state.toasts.at(-1)?.text).toBe('Suas marcações foram limpas; vale a seleção da IA.')
  })
})

describe('lastCull', () => {
  it.each([
    ['nothing stored', undefined, defaultCull()],
    ['null stored', 'null', defaultCull()],
    ['unreadable', '{broken', defaultCull()],
    ['not a record', '7', defaultCull()],
    ['partial settings', JSON.stringify({ mode: 'auto', target: 40 }), normalizeCull({ mode: 'auto', target: 40 })],
  ])('%s', (_n, stored, expected) => {
    const s = setup()
    if (stored !== undefined) s.storage.setItem(CULL_KEY, stored)
    expect(lastCull(s.store)).toEqual(expected)
  })
})

describe('applyCull', () => {
  const marked = (s: ReturnType<typeof setup>) => {
    setUser(s.store, ['p0'], { pick: 1 })
    setUser(s.store, ['p4'], { pick: -1 })
  }

  it('puts the settings in force and in storage before the album answers, then clears marks, filter and says the count', async () => {
    const answer = held<null>()
    const s = setup({ setCull: () => answer.promise })
    marked(s)
    s.store.state.filter = 'blurry'
    const next = { ...GREEN_SELECTED, overwrite: true, eyes: false, marks: undefined }
    const done = applyCull(s.store, next)
    const expected = normalizeCull(next)
    expect(s.store.state.cull).toEqual(expected)
    expect(JSON.parse(s.storage.data.get(CULL_KEY)!)).toEqual(expected)
    expect(s.store.state.album?.cull).toEqual(expected)
    // Marks and filter wait for the album's answer.
    expect(user(s, 'p0')?.pick).toBe(1)
    expect(s.store.state.filter).toBe('blurry')
    await vi.advanceTimersByTimeAsync(0)
    expect(calls(s.sent, 'setCull')[0].args).toEqual(['a', expected])
    answer.resolve(null)
    await done
    expect([user(s, 'p0')?.pick, user(s, 'p4')?.pick]).toEqual([null, null])
    expect(s.store.state.filter).toBe('all')
    const selected = s.store.ai.value.counts.selected
    expect(selected).toBe(5)
    expect(s.store.state.toasts.at(-1)).toMatchObject({ text: `Seleção refeita: ${selected} fotos escolhidas.`, kind: 'info' })
  })

  it('with overwrite off keeps the marks and counts them', async () => {
    const s = setup()
    marked(s)
    await applyCull(s.store, { ...GREEN_SELECTED, overwrite: false })
    expect([user(s, 'p0')?.pick, user(s, 'p4')?.pick]).toEqual([1, -1])
    expect(s.store.state.toasts.at(-1)?.text).toBe('Seleção refeita: 5 fotos escolhidas.')
  })

  it('a failed setCull toasts its text and leaves the new settings in force; a failed write is ignored', async () => {
    const s = setup({ setCull: () => { throw 'álbum não encontrado' } })
    s.storage.setItem = () => { throw new Error('quota') }
    await applyCull(s.store, { mode: 'auto', target: 2, overwrite: false })
    expect(s.store.state.cull.mode).toBe('auto')
    expect(s.store.state.toasts.map((t) => [t.text, t.kind])).toEqual([
      ['álbum não encontrado', 'error'], ['Seleção refeita: 2 fotos escolhidas.', 'info'],
    ])
  })

  it('without an album only the page and the storage get the settings', async () => {
    const s = storeWith()
    await applyCull(s.store, { mode: 'auto' })
    expect(calls(s.sent, 'setCull')).toEqual([])
    expect(JSON.parse(s.storage.data.get(CULL_KEY)!).mode).toBe('auto')
  })

  it('does not clear the marks of an album entered while the answer was awaited', async () => {
    const answer = held<null>()
    const s = setup({ setCull: () => answer.promise })
    const done = applyCull(s.store, { overwrite: true })
    const other = six()
    other.id = 'b'
    other.photos[0].user = { rating: 2, pick: null, color: null } as UserMark
    s.store.setAlbum(other)
    answer.resolve(null)
    await done
    expect(user(s, 'p0')).toEqual({ rating: 2, pick: null, color: null })
  })
})
