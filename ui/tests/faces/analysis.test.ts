import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createStore, type Api, type Store } from '../../src/store'
import type { Album, Face, Photo } from '../../src/types'
import { album, face, metrics, photo } from '../fixtures/build'
import { copy } from '../../src/util/copy'

// The detector is a stand-in; the model load is the real one over a stand-in library,
// so that the wrapped failure of a missing model file is the page's own.
const fake = vi.hoisted(() => ({
  detect: null as null | ((p: { preview?: string | null }, precise: boolean) => Promise<Face[]>),
  libFails: null as Error | null,
  inFlight: 1,
}))
vi.mock('@vladmandic/face-api', () => ({
  tf: { setBackend: async () => true, ready: async () => undefined, getBackend: () => 'webgl', zeros: () => ({ dispose: () => undefined }) },
  TinyFaceDetectorOptions: class {},
  nets: Object.fromEntries(['tinyFaceDetector', 'faceLandmark68Net', 'faceRecognitionNet'].map((n) => [n, {
    loadFromUri: async () => { if (fake.libFails) throw fake.libFails },
    locateFaces: async () => [],
    detectLandmarks: async () => undefined,
    computeFaceDescriptor: async () => undefined,
  }])),
}))
vi.mock('../../src/faces/detect', async (orig) => {
  const real = await orig<typeof import('../../src/faces/detect')>()
  return {
    ...real,
    detectFaces: vi.fn((p: Photo, precise = true) => fake.detect!(p, precise)),
    detectionsInFlight: () => fake.inFlight,
  }
})
const { analysisEvents, analyzeFaces, runAnalysis, MODELS_UNAVAILABLE } = await import('../../src/faces/analysis')
const { detectFaces, loadModels, useDetector } = await import('../../src/faces/detect')
// Node has no workers: the model load runs the page's own detector.
await useDetector({ backend: 'webgl', place: 'page' })
const { setUser, flushSaves } = await import('../../src/session')

type Call = { name: string; args: unknown[] }

/** A stand-in command client recording every call; `answers` replaces single commands. */
function fakeApi(answers: Partial<Record<keyof Api, (...a: any[]) => unknown>> = {}) {
  const calls: Call[] = []
  const defaults: Partial<Record<keyof Api, (...a: any[]) => unknown>> = {
    analyzeAlbum: (id: string, force: boolean) => analysedCopy(opened!, force),
    updatePhotos: () => ({}),
    addAnalysisTime: () => null,
    listAlbums: () => [{ id: 'listed' }],
  }
  const api = new Proxy({}, {
    get: (_, name: string) => async (...args: unknown[]) => {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) })
      const f = answers[name as keyof Api] ?? defaults[name as keyof Api]
      if (!f) throw new Error('unexpected command ' + name)
      return f(...args)
    },
  }) as Api
  return { api, calls, named: (n: string) => calls.filter((c) => c.name === n) }
}

let opened: Album | null = null

/** What the image phase answers: every photo measured with a thumbnail and preview; force clears faces. */
function analysedCopy(a: Album, force: boolean): Album {
  const out = copy(a)
  for (const p of out.photos) {
    p.metrics = p.metrics ?? metrics(100)
    p.thumb = p.thumb ?? `/cache/${p.id}.t.jpg`
    p.preview = p.preview ?? `/cache/${p.id}.p.jpg`
    if (force) p.faces = null
  }
  return out
}

const ready = (id: string, over: Partial<Photo> = {}) =>
  photo({ id, relPath: id, metrics: metrics(100), thumb: `/c/${id}.t`, preview: `/c/${id}.p`, ...over })

function setup(photos: Photo[], answers: Parameters<typeof fakeApi>[0] = {}) {
  const f = fakeApi(answers)
  const store = createStore({ storage: undefined, api: f.api })
  opened = album('a', photos)
  store.setAlbum(copy(opened))
  const toasts: [string, string?, number?][] = []
  const toast = store.toast
  store.toast = (text, kind, ms) => { toasts.push([text, kind, ms]); toast(text, kind, ms) }
  return { store, toasts, ...f }
}

const oneFace = (p: { preview?: string | null }) => [face({ x: 0.1, descriptor: new Array(128).fill((p.preview ?? '').length / 100) })]
const facesOf = (s: Store) => s.state.album!.photos.map((p) => p.faces)

beforeEach(() => {
  fake.detect = async (p) => oneFace(p)
  fake.libFails = null
  fake.inFlight = 1
  vi.mocked(detectFaces).mockClear()
})
afterEach(() => vi.useRealTimers())

describe('runAnalysis', () => {
  it.each([
    ['without force, the photos without metrics or thumbnail', false, 2],
    ['with force, every photo', true, 3],
  ])('counts %s', async (_, force, total) => {
    const seen: unknown[] = []
    const { store, named } = setup([ready('done'), ready('nometrics', { metrics: null }), ready('nothumb', { thumb: null })], {
      analyzeAlbum: (id, f) => { seen.push({ ...store.state.analysis }, id, f); return analysedCopy(opened!, f) },
    })
    await runAnalysis(store, force)
    expect(seen).toEqual([{ running: true, phase: 'images', done: 0, total }, 'a', force])
    expect(named('listAlbums')).toHaveLength(1)
    expect(store.state.albums).toEqual([{ id: 'listed' }])
    expect(store.state.analysis.running).toBe(false)
  })

  it('skips the image phase when every photo is measured, and ends at once when all have faces', async () => {
    const { store, named } = setup([ready('x'), ready('y', { faces: [] })])
    await runAnalysis(store)
    expect(named('analyzeAlbum')).toHaveLength(0)
    expect(vi.mocked(detectFaces).mock.calls.map((c) => (c[0] as Photo).id)).toEqual(['x'])
    vi.mocked(detectFaces).mockClear()
    await runAnalysis(store)
    expect(detectFaces).not.toHaveBeenCalled()
    expect(named('updatePhotos')).toHaveLength(1)
  })

  it('does nothing without an open album', async () => {
    const { store, calls } = setup([])
    store.setAlbum(null)
    await runAnalysis(store, true)
    expect(calls).toEqual([])
    expect(store.session).toBe(0)
  })

  it('puts the answered album in the store through the freezing setter, then examines its new previews', async () => {
    const { store } = setup([photo({ id: 'p1', relPath: 'p1' }), photo({ id: 'p2', relPath: 'p2' })])
    await runAnalysis(store)
    const p = store.state.album!.photos[0]
    expect(p.preview).toBe('/cache/p1.p.jpg')
    expect(Object.isFrozen(p.metrics)).toBe(true)
    expect(facesOf(store).map((f) => f?.length)).toEqual([1, 1])
  })

  it('keeps a mark set while the image phase ran; the answer fills in the rest', async () => {
    let release!: () => void
    const held = new Promise<void>((r) => { release = r })
    const { store } = setup([photo({ id: 'p1', relPath: 'p1' }), photo({ id: 'p2', relPath: 'p2' })], {
      analyzeAlbum: async (id, f) => { const a = analysedCopy(opened!, f); await held; return a },
    })
    const running = runAnalysis(store)
    setUser(store, ['p1'], { rating: 4 })
    release()
    await running
    const [p1, p2] = store.state.album!.photos
    expect(p1.user?.rating).toBe(4)
    expect(p1.preview).toBe('/cache/p1.p.jpg')
    expect(p2.user?.rating ?? null).toBe(null)
    await flushSaves(store)
  })

  it('with faceAnalysis off ends after the image phase, photos without faces', async () => {
    const { store, named } = setup([photo({ id: 'p1', relPath: 'p1' })])
    store.state.faceAnalysis = false
    await runAnalysis(store)
    expect(store.state.album!.photos[0].metrics).not.toBeNull()
    expect(detectFaces).not.toHaveBeenCalled()
    expect(facesOf(store)).toEqual([null])
    expect(named('updatePhotos')).toHaveLength(0)
    expect(store.state.analysis.running).toBe(false)
  })

  it('on an image-phase failure toasts for 6 s and runs no face phase', async () => {
    const { store, toasts, named } = setup([photo({ id: 'p1', relPath: 'p1', preview: '/c/p' })], {
      analyzeAlbum: () => Promise.reject('álbum não encontrado'),
    })
    await runAnalysis(store)
    expect(toasts).toEqual([['Falha na análise: álbum não encontrado', 'error', 6000]])
    expect(store.state.analysis.running).toBe(false)
    expect(detectFaces).not.toHaveBeenCalled()
    expect(named('listAlbums')).toHaveLength(0)
  })

  it('drops an answer that comes after the album changed', async () => {
    let answer!: (a: Album) => void
    const { store, named } = setup([photo({ id: 'p1', relPath: 'p1' })], {
      analyzeAlbum: () => new Promise((r) => { answer = r }),
    })
    const run = runAnalysis(store)
    const other = album('b', [ready('b1')])
    store.session++
    store.setAlbum(other)
    store.state.analysis = { running: false, phase: '', done: 0, total: 0 }
    answer(analysedCopy(opened!, false))
    await run
    expect(store.state.album!.id).toBe('b')
    expect(store.state.album!.photos[0].faces).toBeNull()
    expect(store.state.analysis).toEqual({ running: false, phase: '', done: 0, total: 0 })
    expect(detectFaces).not.toHaveBeenCalled()
    expect(named('listAlbums')).toHaveLength(0)
  })
})

describe('analyzeFaces', () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => ready(`p${String(i).padStart(2, '0')}`))

  it('stores results 12 photos per call under the album id taken at the start, in album order', async () => {
    const photos = many(25)
    photos.splice(3, 0, ready('no-preview', { preview: null }), ready('examined', { faces: [] }))
    const { store, named } = setup(photos)
    const progress: number[] = []
    fake.detect = async (p) => { progress.push(store.state.analysis.done); return oneFace(p) }
    await analyzeFaces(store, store.session)
    const sent = named('updatePhotos')
    expect(sent.map((c) => (c.args[1] as unknown[]).length)).toEqual([12, 12, 1])
    expect(sent.every((c) => c.args[0] === 'a')).toBe(true)
    expect(sent.flatMap((c) => (c.args[1] as { id: string }[]).map((p) => p.id))).toEqual(many(25).map((p) => p.id))
    expect((sent[0].args[1] as { id: string; faces: Face[] }[])[0]).toEqual({ id: 'p00', faces: oneFace({ preview: '/c/p00.p' }) })
    expect(progress).toEqual([...Array(25).keys()])
    expect(store.state.analysis).toEqual({ running: true, phase: 'faces', done: 25, total: 25 })
    expect(store.state.album!.photos[3].faces).toBeNull()
    expect(store.state.album!.photos[4].faces).toEqual([])
    expect(named('addAnalysisTime')).toHaveLength(1)
  })

  it('shows each result in the store at once, frozen, before its batch is sent', async () => {
    const { store, named } = setup(many(3))
    const shown: (number | undefined)[] = []
    fake.detect = async (p) => {
      shown.push(store.state.album!.photos.filter((q) => q.faces).length + named('updatePhotos').length * 100)
      return oneFace(p)
    }
    await analyzeFaces(store, store.session)
    expect(shown).toEqual([0, 1, 2])
    expect(Object.isFrozen(store.state.album!.photos[0].faces![0])).toBe(true)
  })

  it('passes the precise setting to the detector', async () => {
    const { store } = setup(many(1))
    store.state.precise = false
    await analyzeFaces(store, store.session)
    expect(vi.mocked(detectFaces).mock.calls[0][1]).toBe(false)
  })

  describe('with photos in flight across workers', () => {
    /** Each detection waits until the test lets it finish; `open` counts those not yet finished. */
    function heldDetections() {
      const held = new Map<string, () => void>()
      let open = 0
      let most = 0
      fake.detect = (p) => new Promise((resolve) => {
        most = Math.max(most, ++open)
        held.set(p.preview!, () => { open--; resolve(oneFace(p)) })
      })
      const finish = async (...ids: number[]) => {
        for (const i of ids) held.get(`/c/p${String(i).padStart(2, '0')}.p`)!()
        await new Promise((r) => setTimeout(r, 0))
      }
      return { finish, most: () => most }
    }

    it('keeps at most the detector\'s number in flight and stores the answers in album order', async () => {
      fake.inFlight = 3
      const { store, named } = setup(many(14))
      const h = heldDetections()
      const done = analyzeFaces(store, store.session)
      await h.finish()
      expect(detectFaces).toHaveBeenCalledTimes(3)
      // later photos answer first: nothing is stored until the first one is in
      await h.finish(2, 1)
      expect(facesOf(store).filter(Boolean)).toHaveLength(0)
      await h.finish(0)
      expect(facesOf(store).map((f) => f !== null)).toEqual([true, true, true, ...new Array(11).fill(false)])
      for (const i of [5, 4, 3, 8, 7, 6, 11, 10, 9, 13, 12]) await h.finish(i)
      await done
      expect(h.most()).toBe(3)
      expect(named('updatePhotos').map((c) => (c.args[1] as { id: string }[]).map((p) => p.id)))
        .toEqual([many(12).map((p) => p.id), ['p12', 'p13']])
    })

    it('stores nothing more once the album changes, though photos were still in flight', async () => {
      fake.inFlight = 4
      const { store, calls } = setup(many(6))
      const first = store.state.album!
      const h = heldDetections()
      const done = analyzeFaces(store, store.session)
      await h.finish(0)
      store.session++
      await h.finish(1, 2, 3)
      await done
      expect(first.photos.map((p) => p.faces?.length ?? null)).toEqual([1, null, null, null, null, null])
      // the fifth photo went out when the first was stored, before the change; the sixth never did
      expect(detectFaces).toHaveBeenCalledTimes(5)
      expect(calls).toEqual([])
    })
  })

  it('stops before the next photo when the album changes mid-phase: nothing more detected, sent or timed', async () => {
    const { store, calls } = setup(many(5))
    const first = store.state.album!
    fake.detect = async (p) => {
      if (vi.mocked(detectFaces).mock.calls.length === 3) {
        store.session++
        store.setAlbum(album('b', [ready('b1')]))
      }
      return oneFace(p)
    }
    await analyzeFaces(store, store.session)
    expect(detectFaces).toHaveBeenCalledTimes(3)
    expect(first.photos.map((p) => p.faces?.length ?? null)).toEqual([1, 1, null, null, null])
    expect(store.state.album!.photos[0].faces).toBeNull()
    expect(calls).toEqual([])
  })

  it.each([
    ['the failure text names the model', () => Promise.reject(new Error('model not loaded: tinyFaceDetector'))],
    ['the start page came back instead of a model file', async () => {
      fake.libFails = new SyntaxError("Unexpected token '<', \"<!doctype \"... is not valid JSON")
      await loadModels()
      return []
    }],
  ])('stops on a model failure (%s) and keeps what it found before', async (_, failure) => {
    const { store, named, toasts } = setup(many(5))
    fake.detect = async (p) => (vi.mocked(detectFaces).mock.calls.length <= 2 ? oneFace(p) : failure())
    await analyzeFaces(store, store.session)
    expect(toasts).toEqual([[MODELS_UNAVAILABLE, 'warn', undefined]])
    expect(detectFaces).toHaveBeenCalledTimes(3)
    expect(facesOf(store).map((f) => f?.length ?? null)).toEqual([1, 1, null, null, null])
    expect(named('updatePhotos').map((c) => (c.args[1] as { id: string }[]).map((p) => p.id))).toEqual([['p00', 'p01']])
    expect(named('addAnalysisTime')).toHaveLength(0)
  })

  it('stores a photo whose detection fails otherwise as examined with no face, and goes on', async () => {
    const { store, named, toasts } = setup(many(3))
    fake.detect = async (p) => (p.preview === '/c/p01.p' ? Promise.reject('preview ilegível') : oneFace(p))
    await analyzeFaces(store, store.session)
    expect(facesOf(store).map((f) => f?.length)).toEqual([1, 0, 1])
    expect(named('updatePhotos')[0].args[1]).toEqual([
      { id: 'p00', faces: oneFace({ preview: '/c/p00.p' }) },
      { id: 'p01', faces: [] },
      { id: 'p02', faces: oneFace({ preview: '/c/p02.p' }) },
    ])
    expect(toasts).toEqual([])
  })

  it('toasts a batch that cannot be stored and goes on with the next', async () => {
    let n = 0
    const { store, named, toasts } = setup(many(13), {
      updatePhotos: () => (++n === 1 ? Promise.reject('disco cheio') : {}),
    })
    await analyzeFaces(store, store.session)
    expect(toasts).toEqual([['disco cheio', 'error', undefined]])
    expect(named('updatePhotos').map((c) => (c.args[1] as unknown[]).length)).toEqual([12, 1])
    expect(facesOf(store).every((f) => f?.length === 1)).toBe(true)
    expect(named('addAnalysisTime')).toHaveLength(1)
  })

  it.each([
    ['stored', null, (): unknown => null, 1500],
    ['failing', 1000, (): unknown => Promise.reject('falhou'), 2500],
  ])('adds the elapsed time to the album, the time command %s', async (_, before, answer, after) => {
    vi.useFakeTimers({ toFake: ['Date'] })
    const { store, named, toasts } = setup(many(3), { addAnalysisTime: answer })
    store.state.album!.analysisMs = before
    fake.detect = async (p) => { vi.advanceTimersByTime(500); return oneFace(p) }
    await analyzeFaces(store, store.session)
    expect(named('addAnalysisTime').map((c) => c.args)).toEqual([['a', 1500]])
    expect(store.state.album!.analysisMs).toBe(after)
    expect(toasts).toEqual([])
  })
})

describe('face data stays in the page', () => {
  it('leaves the page only through update_photos', async () => {
    const { store, calls } = setup([photo({ id: 'p1', relPath: 'p1' }), ready('p2', { faces: null })])
    await runAnalysis(store, true)
    expect(calls.map((c) => c.name)).toEqual(['analyzeAlbum', 'updatePhotos', 'addAnalysisTime', 'listAlbums'])
    for (const c of calls.filter((c) => c.name !== 'updatePhotos')) expect(JSON.stringify(c.args)).not.toMatch(/descriptor|landmarks/)
    expect(JSON.stringify(calls[1].args)).toMatch(/descriptor/)
  })
})

describe('image-phase events', () => {
  const event = (albumId: string, p: Photo) => ({ albumId, photo: p })

  it('merges photos that arrive within 300 ms together, and only those of the open album', () => {
    vi.useFakeTimers()
    const { store } = setup([photo({ id: 'p1', relPath: 'p1' }), photo({ id: 'p2', relPath: 'p2' })])
    const merged: string[] = []
    const merge = store.mergeAnalyzed
    store.mergeAnalyzed = (p, from) => { merged.push(from.id); merge(p, from) }
    const h = analysisEvents(store)
    h.photoAnalyzed(event('a', ready('p1')))
    h.photoAnalyzed(event('other', ready('p2')))
    vi.advanceTimersByTime(100)
    h.photoAnalyzed(event('a', ready('p2')))
    vi.advanceTimersByTime(199)
    expect(merged).toEqual([])
    expect(store.state.album!.photos[0].metrics).toBeNull()
    vi.advanceTimersByTime(1)
    expect(merged).toEqual(['p1', 'p2'])
    expect(store.state.album!.photos.map((p) => p.thumb)).toEqual(['/c/p1.t', '/c/p2.t'])
    expect(Object.isFrozen(store.state.album!.photos[0].metrics)).toBe(true)
  })

  it('keeps what the page owns: marks, faces, edits, edited thumbnail and a mask it has', () => {
    vi.useFakeTimers()
    const mine = { user: { rating: 4, pick: 1, color: 'red' }, faces: [face()], edit: { exposure: 0.5 }, editedThumb: '/c/e.jpg' }
    const { store } = setup([
      photo({ id: 'p1', relPath: 'p1', ...mine, mask: '/c/m.png' }),
      photo({ id: 'p2', relPath: 'p2', mask: null }),
    ])
    const h = analysisEvents(store)
    const native = { user: { rating: null, pick: null, color: null }, faces: null, edit: null, editedThumb: null }
    h.photoAnalyzed(event('a', ready('p1', { ...native, mask: null, width: 4000 })))
    h.photoAnalyzed(event('a', ready('p2', { ...native, mask: '/c/n.png' })))
    h.photoAnalyzed(event('a', ready('unknown')))
    vi.advanceTimersByTime(300)
    const [p1, p2] = store.state.album!.photos
    expect({ user: p1.user, faces: p1.faces, edit: p1.edit, editedThumb: p1.editedThumb, mask: p1.mask })
      .toEqual({ ...mine, mask: '/c/m.png' })
    expect([p1.width, p1.thumb, p1.metrics?.sharpness]).toEqual([4000, '/c/p1.t', 100])
    expect(p2.mask).toBe('/c/n.png')
    expect(store.state.album!.photos).toHaveLength(2)
  })

  it('drops what is buffered when the album is closed or changed before the merge', () => {
    vi.useFakeTimers()
    const { store } = setup([photo({ id: 'p1', relPath: 'p1' })])
    const h = analysisEvents(store)
    h.photoAnalyzed(event('a', ready('p1')))
    store.setAlbum(null)
    vi.advanceTimersByTime(300)
    store.setAlbum(album('a', [photo({ id: 'p1', relPath: 'p1' })]))
    h.photoAnalyzed(event('a', ready('p1', { thumb: '/c/new.t' })))
    store.setAlbum(album('b', [photo({ id: 'p1', relPath: 'p1' })]))
    vi.advanceTimersByTime(300)
    expect(store.state.album!.photos[0].thumb).toBeNull()
    store.setAlbum(album('a', [photo({ id: 'p1', relPath: 'p1' })]))
    h.photoAnalyzed(event('a', ready('p1', { thumb: '/c/last.t' })))
    vi.advanceTimersByTime(300)
    expect(store.state.album!.photos[0].thumb).toBe('/c/last.t')
  })

  it('takes the photos still buffered when the analysis answers in before the face phase', async () => {
    let h!: ReturnType<typeof analysisEvents>
    const { store } = setup([photo({ id: 'p1', relPath: 'p1' }), photo({ id: 'p2', relPath: 'p2' })], {
      analyzeAlbum: (id: string) => {
        const answered = analysedCopy(opened!, false)
        for (const p of answered.photos) h.photoAnalyzed(event(id, p))
        return answered
      },
    })
    h = analysisEvents(store)
    const merged: string[] = []
    const merge = store.mergeAnalyzed
    store.mergeAnalyzed = (p, from) => { merged.push(from.id); merge(p, from) }
    const seen: string[][] = []
    fake.detect = async (p) => { seen.push([...merged]); return oneFace(p) }
    await runAnalysis(store)
    expect(seen[0]).toEqual(['p1', 'p2'])
    await new Promise((r) => setTimeout(r, 350))
    expect(merged).toEqual(['p1', 'p2'])
    expect(facesOf(store).map((f) => f?.length)).toEqual([1, 1])
  })

  it.each([
    ['counts of the open album in the image phase', 'a', 'images', { done: 3, total: 9 }],
    ['nothing during the face phase', 'a', 'faces', { done: 0, total: 1 }],
    ['nothing for another album', 'b', 'images', { done: 0, total: 1 }],
  ] as const)('takes %s', (_, albumId, phase, want) => {
    const { store } = setup([photo({ id: 'p1', relPath: 'p1' })])
    store.state.analysis = { running: true, phase, done: 0, total: 1 }
    analysisEvents(store).progress({ albumId, phase: 'faces', done: 3, total: 9 })
    expect(store.state.analysis).toMatchObject(want)
  })
})
