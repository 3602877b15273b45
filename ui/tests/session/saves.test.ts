import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushSaves, markDirty, scheduleSave, watchChanges } from '../../src/session/saves'
import { pick, rate, setUser } from '../../src/session/marks'
import type { Album } from '../../src/types'
import { album, face, photo } from '../fixtures/build'
import { calls, held, settle, storeWith } from './stand-in'

const shoot = (id = 'a', n = 3): Album =>
  album(id, Array.from({ length: n }, (_, i) => photo({ id: `${id}${i}`, relPath: `${id}/${i}.jpg` })))

beforeEach(() => { vi.useFakeTimers() })
afterEach(() => { vi.useRealTimers() })

describe('save queue timing', () => {
  it('sends one call 400 ms after the last of two marks 300 ms apart, with the whole mark', async () => {
    const { store, sent } = storeWith({}, shoot())
    pick(store, 1)
    await vi.advanceTimersByTimeAsync(300)
    rate(store, 3)
    await vi.advanceTimersByTimeAsync(399)
    expect(calls(sent, 'updatePhotos')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(calls(sent, 'updatePhotos')).toEqual([
      { method: 'updatePhotos', args: ['a', [{ id: 'a0', user: { rating: 3, pick: 1, color: null } }]] },
    ])
    await vi.advanceTimersByTimeAsync(5000)
    expect(calls(sent, 'updatePhotos')).toHaveLength(1)
  })

  it('flushes at once without waiting for the timer, and the timer then finds nothing', async () => {
    const { store, sent } = storeWith({}, shoot())
    rate(store, 2)
    await flushSaves(store)
    expect(calls(sent, 'updatePhotos')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(calls(sent, 'updatePhotos')).toHaveLength(1)
  })

  it('scheduleSave restarts the delay it is given', async () => {
    const { store, sent } = storeWith({}, shoot())
    markDirty(store, 'a1', { edit: { exposure: 1 } })
    scheduleSave(store)
    await vi.advanceTimersByTimeAsync(200)
    scheduleSave(store, 0)
    await vi.advanceTimersByTimeAsync(0)
    expect(calls(sent, 'updatePhotos')[0].args).toEqual(['a', [{ id: 'a1', edit: { exposure: 1 } }]])
  })
})

describe('markDirty', () => {
  it('overlays the fields of one photo and keeps the order photos were first queued in', async () => {
    const { store, sent } = storeWith({}, shoot())
    markDirty(store, 'a2', { user: { rating: 1, pick: null, color: null } })
    markDirty(store, 'a0', { faces: [] })
    markDirty(store, 'a2', { edit: { contrast: 10 } })
    markDirty(store, 'a2', { user: { rating: 4, pick: null, color: null } })
    await flushSaves(store)
    expect(calls(sent, 'updatePhotos')[0].args[1]).toEqual([
      { id: 'a2', user: { rating: 4, pick: null, color: null }, edit: { contrast: 10 } },
      { id: 'a0', faces: [] },
    ])
  })
})

describe('save chain', () => {
  it('keeps at most one call in flight and the calls in order under a slow first call', async () => {
    const first = held<Record<string, string | null>>()
    let n = 0
    const { store, sent } = storeWith({ updatePhotos: () => (n++ === 0 ? first.promise : {}) }, shoot())
    rate(store, 1)
    const c1 = flushSaves(store)
    await settle()
    setUser(store, ['a1'], { color: 'red' })
    const c2 = flushSaves(store)
    await settle()
    expect(calls(sent, 'updatePhotos')).toHaveLength(1)

    let done = false
    void c2.then(() => { done = true })
    // Nothing pending: the chain as it stands, which waits for both calls.
    const c3 = flushSaves(store)
    expect(c3).toBe(c2)
    first.resolve({})
    await c1
    await c2
    expect(done).toBe(true)
    expect(calls(sent, 'updatePhotos').map((s) => s.args[1][0].id)).toEqual(['a0', 'a1'])
  })

  it('with no album open returns the chain and sends nothing', async () => {
    const { store, sent } = storeWith()
    await flushSaves(store)
    expect(sent).toEqual([])
  })
})

describe('save answers', () => {
  it('gives each photo of the answer its edited thumbnail, null included', async () => {
    const a = shoot()
    a.photos[0].editedThumb = '/cache/a0_eold.jpg'
    const { store } = storeWith({ updatePhotos: () => ({ a0: null, a1: '/cache/a1_e1.jpg', gone: '/x' }) }, a)
    markDirty(store, 'a0', { clearEdit: true })
    markDirty(store, 'a1', { edit: { exposure: 1 } })
    await flushSaves(store)
    expect(store.photos.value.map((p) => p.editedThumb)).toEqual([null, '/cache/a1_e1.jpg', null])
  })

  it('drops the thumbnails when the album was left while its save was in flight', async () => {
    const answer = held<Record<string, string | null>>()
    const { store, sent } = storeWith({ updatePhotos: () => answer.promise }, shoot('a'))
    markDirty(store, 'a0', { edit: { exposure: 1 } })
    const chain = flushSaves(store)
    await settle()
    // The next album has a photo of the same id.
    const next = album('b', [photo({ id: 'a0', relPath: 'b/0.jpg' })])
    store.setAlbum(next)
    answer.resolve({ a0: '/cache/a/a0_e1.jpg' })
    await chain
    expect(calls(sent, 'updatePhotos')[0].args[0]).toBe('a')
    expect(store.photos.value[0].editedThumb).toBeNull()
  })

  it('a failed save toasts its text, is not queued again, and a later mark re-sends the whole record', async () => {
    let fails = true
    const { store, sent } = storeWith({
      updatePhotos: () => { if (fails) throw 'x'; return {} },
    }, shoot())
    pick(store, -1)
    await flushSaves(store)
    expect(store.state.toasts.map((t) => [t.text, t.kind])).toEqual([['Erro ao salvar: x', 'error']])
    // The page keeps the mark.
    expect(store.photos.value[0].user).toEqual({ rating: null, pick: -1, color: null })
    await flushSaves(store)
    expect(calls(sent, 'updatePhotos')).toHaveLength(1)

    fails = false
    rate(store, 5)
    await flushSaves(store)
    expect(calls(sent, 'updatePhotos')[1].args[1]).toEqual([{ id: 'a0', user: { rating: 5, pick: -1, color: null } }])
  })
})

describe('page changes kept over an album read meanwhile', () => {
  /** The album as the native side read it before the page's changes. */
  const readBefore = (a: Album, over: (al: Album) => void = () => {}) => {
    const copy = JSON.parse(JSON.stringify(a)) as Album
    over(copy)
    return copy
  }

  it('keeps a mark made while the read was held back, and the document gets it afterwards', async () => {
    const a = shoot()
    const answer = held<Album>()
    const { store, sent } = storeWith({ analyzeAlbum: () => answer.promise }, a)
    const before = readBefore(a, (al) => { al.photos.forEach((p) => { p.thumb = `/cache/${p.id}.jpg` }) })

    const changes = watchChanges(store)
    const reply = store.api.analyzeAlbum('a')
    pick(store, 1)
    answer.resolve(before)
    const got = await reply as Album
    changes.stop()
    store.setAlbum(changes.keep(got))

    const [p0, p1] = store.photos.value
    expect(p0.user).toEqual({ rating: null, pick: 1, color: null })
    // Everything else comes from the answer.
    expect(p0.thumb).toBe('/cache/a0.jpg')
    expect(p1.thumb).toBe('/cache/a1.jpg')
    expect(store.ai.value.byId.get('a0')?.pick).toBe(1)
    await vi.advanceTimersByTimeAsync(400)
    expect(calls(sent, 'updatePhotos')[0].args[1]).toEqual([{ id: 'a0', user: { rating: null, pick: 1, color: null } }])
  })

  it('keeps only the fields the patches carried, for photos pending, in flight or queued meanwhile', async () => {
    const a = shoot('a', 4)
    const save = held<Record<string, string | null>>()
    const { store } = storeWith({ updatePhotos: () => save.promise }, a)
    // In flight when the read starts.
    markDirty(store, 'a0', { edit: { exposure: 2 } })
    store.photos.value[0].edit = { exposure: 2 }
    store.photos.value[0].editedThumb = '/cache/a0_e2.jpg'
    void flushSaves(store)
    // Pending when the read starts.
    setUser(store, ['a1'], { rating: 2 })
    const changes = watchChanges(store)
    // Queued while it runs: faces found by a mask job.
    const found = [face({ score: 0.7 })]
    store.setFaces(store.photos.value[2], found)
    markDirty(store, 'a2', { faces: found })
    changes.stop()
    // After the read: not kept.
    setUser(store, ['a3'], { pick: -1 })

    const answer = readBefore(a, (al) => {
      for (const p of al.photos) { p.faces = null; p.user = { rating: null, pick: null, color: 'blue' }; p.edit = null; p.editedThumb = null }
    })
    store.setAlbum(changes.keep(answer))
    const got = store.photos.value
    expect(got.map((p) => [p.user?.rating ?? null, p.user?.pick ?? null, p.user?.color ?? null])).toEqual([
      [null, null, 'blue'], [2, null, null], [null, null, 'blue'], [null, null, 'blue'],
    ])
    expect(got[0].edit).toEqual({ exposure: 2 })
    expect(got[0].editedThumb).toBe('/cache/a0_e2.jpg')
    expect(got.map((p) => p.faces)).toEqual([null, null, found, null])
    save.resolve({})
  })

  it('keeps a mask the page holds, and gives an album of another id back untouched', () => {
    const a = shoot()
    const { store } = storeWith({}, a)
    store.photos.value[1].mask = '/cache/a1_m.png'
    const answer = readBefore(a)
    store.setAlbum(watchChanges(store).keep(answer))
    expect(store.photos.value.map((p) => p.mask)).toEqual([null, '/cache/a1_m.png', null])

    // Same photo ids, another album: nothing of the page belongs to it.
    const other = () => album('b', readBefore(a).photos)
    const w = watchChanges(store)
    setUser(store, ['a0'], { rating: 1 })
    expect(w.keep(other())).toEqual(other())
  })
})
