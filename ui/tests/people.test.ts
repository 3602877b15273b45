import { describe, expect, it } from 'vitest'
import { computed, shallowRef } from 'vue'
import { clusterFaces, clusterPacked } from '../src/people/cluster'
import { readPackedAlbum } from '../src/native/album-form'
import { packAlbum } from './page/harness/album-form.mjs'
import type { Album } from '../src/types'
import { peopleGrouping, type ClusterAnswer, type ClusterWorker } from '../src/people/grouping'
import { faceDistance, packedDescriptor } from '../src/util/descriptor'
import type { Photo } from '../src/types'
import { KEY_PREFIX, isSamePerson, loadKeyFaces, saveKeyFaces, toggledKeyFaces } from '../src/people/keys'
import { desc, face, photo } from './fixtures/build'
import { loadAlbum } from './fixtures/load'
import { memoryStorage } from './memory-storage'

const A = desc(0)
const at = (d: number, axis = 0) => desc(0, { [axis]: d })

function withFaces(relPath: string, ...descs: number[][]) {
  return photo({ relPath, faces: descs.map((descriptor, i) => face({ descriptor, w: 0.2 - i * 0.01 })) })
}

describe('clusterFaces', () => {
  it('groups the fixture album into its two people, equal counts in first-met order', () => {
    const people = clusterFaces(loadAlbum('keyfaces').photos)
    expect(people.map((p) => [p.id, [...p.photos]])).toEqual([
      ['p0', ['couple-1.jpg', 'couple-2.jpg']],
      ['p1', ['couple-1.jpg', 'guest.jpg']],
    ])
    // The tiny face and the 64-value descriptor took no part.
    expect(people[0].n).toBe(2)
    expect(people[0].sample.photo.id).toBe('couple-2.jpg')
    expect(people[0].sample.face.w).toBe(0.3)
    expect(people[0].centroid).toHaveLength(128)
  })

  it('joins a face below 0.5 and starts a person at 0.5 or more', () => {
    const join = clusterFaces([withFaces('a', A), withFaces('b', at(0.49))])
    expect(join).toHaveLength(1)
    expect(join[0].centroid[0]).toBeCloseTo(0.245, 12)
    expect(clusterFaces([withFaces('a', A), withFaces('b', at(0.5))])).toEqual([])
  })

  it('picks the nearest person, the first created on ties', () => {
    const ps = [
      withFaces('a', at(-0.3)), withFaces('b', at(0.3)), // two people, 0.6 apart
      withFaces('c', A), // 0.3 from both: joins the first
      withFaces('d', at(0.25)), // nearer the second
    ]
    const people = clusterFaces(ps)
    expect(people.map((p) => [...p.photos])).toEqual([['a', 'c'], ['b', 'd']])
  })

  it('sorts by photo count, counts faces in n and photos once', () => {
    const B = at(1, 5)
    const ps = [withFaces('a', B), withFaces('b', B), withFaces('c', A, at(0.01)), withFaces('d', A), withFaces('e', A)]
    const people = clusterFaces(ps)
    expect(people.map((p) => [p.id, p.photos.size, p.n])).toEqual([['p0', 3, 4], ['p1', 2, 2]])
  })

  it('keeps no person from one photo, no face, tiny faces or malformed descriptors', () => {
    expect(clusterFaces([withFaces('a', A, A, A)])).toEqual([])
    expect(clusterFaces([photo({ faces: null }), photo({ faces: [] })])).toEqual([])
    const tiny = [1, 2].map((i) => photo({ relPath: `t${i}`, faces: [face({ descriptor: A, w: 0.039 })] }))
    expect(clusterFaces(tiny)).toEqual([])
    const bad = [A.slice(0, 64), [...A, 0], [NaN, ...A.slice(1)], []]
    const ps = bad.flatMap((d, i) => [photo({ relPath: `x${i}`, faces: [face({ descriptor: d })] }), photo({ relPath: `y${i}`, faces: [face({ descriptor: d })] })])
    expect(clusterFaces(ps)).toEqual([])
  })

  it('a face after a malformed one still finds its person with a sound centroid', () => {
    const ps = [withFaces('a', A), photo({ relPath: 'b', faces: [face({ descriptor: A.slice(0, 100) }), face({ descriptor: at(0.1) })] })]
    const [p] = clusterFaces(ps)
    expect([...p.photos]).toEqual(['a', 'b'])
    expect(p.centroid.every(Number.isFinite)).toBe(true)
  })
})

describe('key faces', () => {
  it('isSamePerson below 0.45', () => {
    expect(isSamePerson(A, at(0.449))).toBe(true)
    expect(isSamePerson(A, at(0.45))).toBe(false)
  })

  it('toggling adds the rounded centroid, then removes that same key', () => {
    const person = at(0.123456789)
    const on = toggledKeyFaces([], person)
    expect(on).toEqual([at(0.1235)])
    expect(toggledKeyFaces(on, person)).toEqual([])
  })

  it('a drifted centroid is another person: clicking adds a second key', () => {
    const keys = [A]
    const drifted = at(0.45)
    const next = toggledKeyFaces(keys, drifted)
    expect(next).toHaveLength(2)
    expect(keys).toHaveLength(1)
    // Only the first matching key goes.
    expect(toggledKeyFaces([A, at(0.01), at(0.9)], A)).toEqual([at(0.01), at(0.9)])
  })

  it('round-trips per album and reads damaged storage as none', () => {
    const s = memoryStorage()
    saveKeyFaces('album-1', [A], s)
    expect(loadKeyFaces('album-1', s)).toEqual([A])
    expect(loadKeyFaces('album-2', s)).toEqual([])
    for (const text of ['{', '"text"', '{"a":1}', 'null']) {
      s.setItem(KEY_PREFIX + 'bad', text)
      expect(loadKeyFaces('bad', s)).toEqual([])
    }
    s.setItem(KEY_PREFIX + 'mixed', JSON.stringify([A.slice(0, 64), A, [...A.slice(1), 'x'], null]))
    expect(loadKeyFaces('mixed', s)).toEqual([A])
    expect(loadKeyFaces('none', undefined)).toEqual([])
  })

  it('a failing storage is ignored', () => {
    const broken = { getItem: () => { throw new Error('denied') }, setItem: () => { throw new Error('full') } }
    expect(() => saveKeyFaces('a', [A], broken)).not.toThrow()
    expect(loadKeyFaces('a', broken)).toEqual([])
  })
})

describe('clusterFaces against the plain one-pass scan', () => {
  // The algorithm as stated, with no search shortcuts.
  function reference(photos: Photo[]) {
    const people: { c: number[]; n: number; photos: Set<string> }[] = []
    for (const p of photos) {
      for (const f of p.faces ?? []) {
        if (f.w < 0.04 || f.descriptor.length !== 128) continue
        let best: (typeof people)[number] | undefined
        let bestD = Infinity
        for (const q of people) {
          const dist = faceDistance(f.descriptor, q.c)
          if (dist < 0.5 && dist < bestD) { best = q; bestD = dist }
        }
        if (!best) people.push(best = { c: [...f.descriptor], n: 0, photos: new Set() })
        best.n++
        best.c = best.c.map((c, i) => c + (f.descriptor[i] - c) / best!.n)
        best.photos.add(p.id)
      }
    }
    return people.filter((q) => q.photos.size >= 2).sort((a, b) => b.photos.size - a.photos.size)
      .map((q) => ({ n: q.n, photos: [...q.photos], c: q.c }))
  }

  it('finds the same people on a noisy album', () => {
    let seed = 7
    const rand = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32)
    const bases = Array.from({ length: 12 }, () => Array.from({ length: 128 }, () => (rand() - 0.5) * 0.2))
    const photos = Array.from({ length: 80 }, (_, i) => photo({
      relPath: `r${i}.jpg`,
      faces: Array.from({ length: 1 + (i % 4) }, () => {
        const b = bases[Math.floor(rand() * bases.length)]
        // About one face in five is its person's base itself, the rest are scattered around it.
        const noisy = rand() < 0.2 ? [...b] : b.map((v) => v + (rand() - 0.5) * 0.03)
        return face({ descriptor: noisy, w: 0.03 + rand() * 0.2 })
      }),
    }))
    const got = clusterFaces(photos).map((p) => ({ n: p.n, photos: [...p.photos], c: p.centroid }))
    const want = reference(photos)
    expect(got.length).toBeGreaterThan(3)
    expect(got.map((p) => [p.n, p.photos])).toEqual(want.map((p) => [p.n, p.photos]))
    got.forEach((p, i) => p.c.forEach((v, k) => expect(v).toBeCloseTo(want[i].c[k], 12)))
  })
})

describe('people grouped in a worker', () => {
  // A stand-in worker: the message crosses as a real one would (the descriptors transferred), and
  // its answer comes when the test lets it.
  function fakeWorker() {
    const listeners: Record<string, ((e: unknown) => void)[]> = { message: [], error: [], messageerror: [] }
    const inbox: { job: number; faces: Parameters<typeof clusterPacked>[0] }[] = []
    let spawned = 0
    const worker: ClusterWorker = {
      postMessage: (m, transfer) => { inbox.push(structuredClone(m, { transfer })) },
      addEventListener: (type: string, fn: (e: never) => void) => { listeners[type].push(fn as (e: unknown) => void) },
      terminate: () => {},
    }
    return {
      spawn: () => { spawned++; return worker },
      spawned: () => spawned,
      sent: () => inbox.length,
      answer() {
        const m = inbox.shift()!
        const data: ClusterAnswer = { job: m.job, people: clusterPacked(m.faces) }
        for (const fn of listeners.message) fn({ data })
      },
      fail: () => { for (const fn of listeners.error) fn(new Event('error')) },
    }
  }
  // The faces are packed for the worker at once, not after the next frame.
  const atOnce = (fn: () => void) => fn()
  const album = (n: number) => Array.from({ length: n }, (_, i) => withFaces(`f${i}`, at((i % 3) * 0.6), at((i % 3) * 0.6 + 0.01, 3)))
  const same = (got: ReturnType<typeof clusterFaces>, want: ReturnType<typeof clusterFaces>) =>
    expect(got.map((p) => [p.id, p.n, [...p.photos], p.centroid, p.sample.photo, p.sample.face]))
      .toEqual(want.map((p) => [p.id, p.n, [...p.photos], p.centroid, p.sample.photo, p.sample.face]))

  // A worker grouping of a 12-photo album, asked once: nothing to show yet.
  function started() {
    const w = fakeWorker()
    const g = peopleGrouping(w.spawn, 10, atOnce)
    const photos = album(12)
    const version = shallowRef(0)
    const people = computed(() => g.of(photos, version.value))
    expect(people.value).toEqual([])
    return { w, g, photos, version, people }
  }

  it('reads an album answer\'s packed descriptors as their lists read', async () => {
    const photos = album(12)
    const back = await readPackedAlbum(new Uint8Array(packAlbum({ id: 'a', photos } as unknown as Album)))
    expect(back.photos.every((p) => p.faces!.every((f) => packedDescriptor(f)))).toBe(true)
    const got = clusterFaces(back.photos)
    expect(got.length).toBeGreaterThan(2)
    expect(got.map((p) => [p.n, [...p.photos], p.centroid])).toEqual(clusterFaces(photos).map((p) => [p.n, [...p.photos], p.centroid]))
  })

  it('gives the page grouping once the answer comes, and none meanwhile for a new album', () => {
    const { w, g, photos, people } = started()
    expect(g.waiting()).toBe(true)
    expect(w.sent()).toBe(1)
    w.answer()
    same(people.value, clusterFaces(photos))
    expect(g.waiting()).toBe(false)
    // Read again without a change: no second request.
    void people.value
    expect(w.sent()).toBe(0)
  })

  it('keeps the previous people while busy and sends only the newest change', () => {
    const w = fakeWorker()
    const g = peopleGrouping(w.spawn, 10, atOnce)
    const photos = album(12)
    g.of(photos, 0)
    w.answer()
    const first = g.of(photos, 0)
    photos.push(withFaces('late-a', at(1.8)), withFaces('late-b', at(1.8)))
    expect(g.of(photos, 1)).toBe(first)
    photos.push(withFaces('late-c', at(1.8)))
    expect(g.of(photos, 2)).toBe(first)
    expect(w.sent()).toBe(1)
    w.answer()
    expect(g.waiting()).toBe(true)
    expect(w.sent()).toBe(1)
    w.answer()
    same(g.of(photos, 2), clusterFaces(photos))
    expect(g.of(photos, 2).find((p) => p.photos.has('late-c'))?.photos.size).toBe(3)
  })

  it('groups on the page when the worker fails, cannot start, or the album is small', () => {
    const { w, photos, version, people } = started()
    w.fail()
    same(people.value, clusterFaces(photos))
    // The failed worker is not asked again.
    version.value++
    same(people.value, clusterFaces(photos))
    expect(w.spawned()).toBe(1)
    same(peopleGrouping(() => null, 10).of(photos, 0), clusterFaces(photos))
    const small = fakeWorker()
    same(peopleGrouping(small.spawn, 100).of(photos, 0), clusterFaces(photos))
    expect(small.spawned()).toBe(0)
    // A small album opened while a large one is still being grouped is not waiting for it.
    const both = fakeWorker()
    const g = peopleGrouping(both.spawn, 10, atOnce)
    g.of(photos, 0)
    same(g.of(photos.slice(0, 2), 0), clusterFaces(photos.slice(0, 2)))
    expect(g.waiting()).toBe(false)
  })

  it('packs and sends the faces only after the next frame, and only the newest of what was asked meanwhile', () => {
    const w = fakeWorker()
    const runs: (() => void)[] = []
    const g = peopleGrouping(w.spawn, 10, (fn) => { runs.push(fn) })
    const photos = album(12)
    expect(g.of(photos, 0)).toEqual([])
    expect(g.of(photos, 1)).toEqual([])
    expect(w.sent()).toBe(0)
    expect(g.waiting()).toBe(true)
    for (const run of runs.splice(0)) run()
    expect(w.sent()).toBe(1)
    w.answer()
    same(g.of(photos, 1), clusterFaces(photos))
    expect(w.sent()).toBe(0)
    // The worker fails before a pending pack runs: that album is grouped on the page.
    g.of(photos, 2)
    w.fail()
    for (const run of runs.splice(0)) run()
    same(g.of(photos, 2), clusterFaces(photos))
    expect(g.waiting()).toBe(false)
  })
})
