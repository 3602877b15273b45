import { afterEach, describe, expect, it, vi } from 'vitest'
import { effect, isReactive } from 'vue'
import { PREFS_KEY, createStore, prefsFrom, visibleList, type Store } from '../src/store'
import { exportMarks } from '../src/cull/export'
import { classify } from '../src/cull/classify'
import { exportOptions, initialForm } from '../src/screens/export'
import { BUILTIN_PRESETS } from '../src/edit/model'
import { KEY_PREFIX } from '../src/people/keys'
import type { Album, Photo } from '../src/types'
import { album, desc, face, hashOf, metrics, photo } from './fixtures/build'
import { loadAlbum } from './fixtures/load'
import { memoryStorage } from './memory-storage'

const DEFAULT_PREFS = {
  sort: 'date', sortDesc: false, cardSize: 240, useMine: true, stack: true,
  faceAnalysis: true, precise: true, theme: 'dark', showNames: true, userName: '',
}

describe('preferences', () => {
  it('start at the defaults without stored preferences', () => {
    for (const storage of [memoryStorage(), memoryStorage({ [PREFS_KEY]: '{broken' }), undefined]) {
      const { state } = createStore({ storage })
      expect(Object.fromEntries(Object.keys(DEFAULT_PREFS).map((k) => [k, state[k as keyof typeof state]]))).toEqual(DEFAULT_PREFS)
    }
  })

  it.each([
    [{ useMine: false }, { useMine: false }],
    [{ sort: '' }, { sort: 'date' }],
    [{ sort: 'size' }, { sort: 'date' }],
    [{ sort: 'sharp', sortDesc: true }, { sort: 'sharp', sortDesc: true }],
    [{ sortDesc: 'yes' }, { sortDesc: false }],
    [{ cardSize: 0 }, { cardSize: 240 }],
    [{ cardSize: '300' }, { cardSize: 240 }],
    [{ cardSize: 1000 }, { cardSize: 420 }],
    [{ cardSize: 12 }, { cardSize: 160 }],
    [{ cardSize: 245 }, { cardSize: 250 }],
    [{ theme: 'neon' }, { theme: 'dark' }],
    [{ theme: 'system' }, { theme: 'system' }],
    [{ userName: '' }, { userName: '' }],
    [{ userName: 'Ana' }, { userName: 'Ana' }],
  ])('stored %j reads as %j', (stored, expected) => {
    expect(prefsFrom(stored)).toEqual({ ...DEFAULT_PREFS, ...expected })
  })

  it('writes all ten back when one changes, and a failed write is ignored', () => {
    const storage = memoryStorage({ [PREFS_KEY]: JSON.stringify({ theme: 'light' }) })
    const { state } = createStore({ storage })
    state.cardSize = 300
    expect(JSON.parse(storage.data.get(PREFS_KEY)!)).toEqual({ ...DEFAULT_PREFS, theme: 'light', cardSize: 300 })
    state.search = 'abc'
    expect(JSON.parse(storage.data.get(PREFS_KEY)!).search).toBeUndefined()
    const full = { getItem: () => null, setItem: () => { throw new Error('quota') } }
    const s2 = createStore({ storage: full })
    expect(() => { s2.state.theme = 'light' }).not.toThrow()
  })
})

/** A chain of five photos (same hash, a second apart) among three loners. */
function stackAlbum(): Album {
  const h = 'abababababababab'
  const chain = [3, 1, 0, 4, 2].map((s, i) => photo({
    id: `c${i}`, relPath: `chain/c${i}.jpg`, capturedAt: 10_000 + i * 1000,
    // c3 is the sharpest: the best of the chain, though not its first photo.
    metrics: metrics(100 + s * 20, { hash: h }),
  }))
  const loners = ['b', 'm', 'z'].map((n, i) => photo({
    id: n, relPath: `${n}.jpg`, capturedAt: 100_000_000 * (i + 1), metrics: metrics(150, { hash: hashOf(i + 1) }),
  }))
  // Names chosen so that sorting by name would scatter the chain between loners.
  const names = ['a1.jpg', 'y1.jpg', 'c1.jpg', 'n1.jpg', 'x1.jpg']
  chain.forEach((p, i) => { p.name = names[i] })
  return album('stacks', [...chain, ...loners])
}

function ids(ps: Photo[]): string[] {
  return ps.map((p) => p.id)
}

describe('visible', () => {
  function store(): Store {
    const s = createStore({ storage: undefined })
    s.setAlbum(stackAlbum())
    return s
  }

  it('a closed stack shows its best photo only; opened, all five in capture order', () => {
    const s = store()
    expect(s.ai.value.byId.get('c3')?.isBest).toBe(true)
    expect(ids(s.visible.value)).toEqual(['c3', 'b', 'm', 'z'])
    s.state.sort = 'name'
    expect(ids(s.visible.value)).toEqual(['b', 'm', 'c3', 'z'])
    s.state.expanded = new Set(['c0'])
    expect(ids(s.visible.value)).toEqual(['b', 'm', 'c3', 'c0', 'c1', 'c2', 'c4', 'z'])
    s.state.stack = false
    expect(ids(s.visible.value)).toEqual(['c0', 'b', 'c2', 'm', 'c3', 'c4', 'c1', 'z'])
  })

  it('members of an open stack whose best is filtered out come last, in sorted order', () => {
    const s = store()
    s.state.expanded = new Set(['c0'])
    s.state.album!.photos.find((p) => p.id === 'c3')!.user = { pick: -1 }
    s.state.filter = 'selected'
    // Rejecting the best leaves the other members (selected by nobody) out; pick two back in.
    for (const id of ['c1', 'c4']) s.state.album!.photos.find((p) => p.id === id)!.user = { pick: 1 }
    expect(ids(s.visible.value)).toEqual(['b', 'm', 'z', 'c1', 'c4'])
  })

  it('the duplicates filter and a search ignore stacking', () => {
    const s = store()
    s.state.filter = 'duplicates'
    expect(ids(s.visible.value)).toEqual(['c0', 'c1', 'c2', 'c4'])
    s.state.filter = 'all'
    s.state.search = '  C '
    expect(ids(s.visible.value)).toEqual(['c2'])
    s.state.search = '1.JPG'
    expect(ids(s.visible.value)).toEqual(['c0', 'c1', 'c2', 'c3', 'c4'])
  })

  it('sorts by score and sharpness, ties by natural relPath, all reversed with sortDesc', () => {
    const s = store()
    s.state.stack = false
    s.state.sort = 'sharp'
    expect(ids(s.visible.value)).toEqual(['c2', 'c1', 'c4', 'b', 'm', 'z', 'c0', 'c3'])
    s.state.sortDesc = true
    expect(ids(s.visible.value)).toEqual(['c3', 'c0', 'z', 'm', 'b', 'c4', 'c1', 'c2'])
    s.state.sort = 'score'
    expect(s.visible.value[0].id).toBe('c3')
  })

  it('equal names sort by relative path, both reversed with sortDesc', () => {
    const ps = ['b/10/x.jpg', 'b/9/x.jpg', 'a/x.jpg'].map((relPath) => photo({ id: relPath, relPath, metrics: metrics(100) }))
    const s = createStore({ storage: undefined })
    s.setAlbum(album('names', ps))
    s.state.sort = 'name'
    s.state.stack = false
    expect(ids(s.visible.value)).toEqual(['a/x.jpg', 'b/9/x.jpg', 'b/10/x.jpg'])
    s.state.sortDesc = true
    expect(ids(s.visible.value)).toEqual(['b/10/x.jpg', 'b/9/x.jpg', 'a/x.jpg'])
  })

  it('filters by a current person; a vanished person shows every photo', () => {
    const s = createStore({ storage: undefined })
    s.setAlbum(loadAlbum('keyfaces'))
    s.state.person = 'p1'
    expect(ids(s.visible.value)).toEqual(['couple-1.jpg', 'guest.jpg'])
    s.setFaces(s.state.album!.photos[2], [])
    expect(s.people.value.map((p) => p.id)).toEqual(['p0'])
    expect(s.visible.value).toHaveLength(5)
  })

  it('photos without a verdict are not shown', () => {
    const s = store()
    const out = visibleList({
      photos: s.photos.value, ai: { ...s.ai.value, byId: new Map() }, people: [],
      filter: 'all', person: null, search: '', stack: true, expanded: new Set(), sort: 'date', sortDesc: false,
    })
    expect(out).toEqual([])
  })
})

describe('derived values follow the state', () => {
  it('a mark recomputes the classification, the selection and the list, but not the people', () => {
    const s = createStore({ storage: undefined })
    s.setAlbum(loadAlbum('keyfaces'))
    const people = s.people.value
    expect(s.ai.value.byId.get('couple-2.jpg')?.selected).toBe(true)
    expect(ids(s.finalSelection.value)).toContain('couple-2.jpg')
    s.state.filter = 'selected'
    const before = s.visible.value.length
    s.state.album!.photos[1].user = { pick: -1 }
    expect(s.ai.value.byId.get('couple-2.jpg')?.selected).toBe(false)
    expect(ids(s.finalSelection.value)).not.toContain('couple-2.jpg')
    expect(s.visible.value).toHaveLength(before - 1)
    expect(s.people.value).toBe(people)
    s.state.useMine = false
    expect(s.ai.value.byId.get('couple-2.jpg')?.selected).toBe(true)
  })

  it('a mark re-filters the grid under the filters of the final choice only', () => {
    const s = createStore({ storage: undefined })
    s.setAlbum(loadAlbum('keyfaces'))
    const p = s.state.album!.photos.find((q) => { const v = s.ai.value.byId.get(q.id); return v?.selected && !v.highlight })!
    s.state.filter = 'highlights'
    expect(ids(s.visible.value)).not.toContain(p.id)
    s.replaceUser(p, { rating: 5 })
    expect(ids(s.visible.value)).toContain(p.id)
    for (const filter of ['all', 'blurry', 'eyes', 'duplicates', 'warnings']) {
      s.state.filter = filter
      const list = s.visible.value
      s.replaceUser(p, { pick: p.user?.pick === -1 ? 1 : -1 })
      expect(s.visible.value, filter).toBe(list)
    }
  })

  it('marks are replaced whole: a change in place fails, a replacement re-runs only the marks', () => {
    const s = createStore({ storage: undefined })
    s.setAlbum(loadAlbum('marks'))
    const p = s.state.album!.photos[2]
    const groups = s.ai.value.groups
    expect(() => { (p.user as { rating: number }).rating = 3 }).toThrow(TypeError)
    expect(() => { (p.metrics as { sharpness: number }).sharpness = 1 }).toThrow(TypeError)
    s.replaceUser(p, { rating: 3 })
    expect(s.ai.value.byId.get('zero.jpg')?.rating).toBe(3)
    expect(p.user).toEqual({ rating: 3, pick: null, color: null })
    // The measured part (chains, scores) was not recomputed for a mark.
    expect(s.ai.value.groups).toBe(groups)
    s.setFaces(p, [face()])
    expect(() => { p.faces![0].w = 0.9 }).toThrow(TypeError)
    expect(s.ai.value.groups).not.toBe(groups)
  })

  it('a mark rebuilds only its own verdict, and a mark changed in place is still seen', () => {
    const s = createStore({ storage: undefined })
    s.setAlbum(loadAlbum('marks'))
    const before = s.ai.value
    const zero = s.state.album!.photos[2]
    s.replaceUser(zero, { pick: -1 })
    const after = s.ai.value
    for (const [id, v] of after.byId) {
      if (id === 'zero.jpg') expect(v).not.toBe(before.byId.get(id))
      else expect(v).toBe(before.byId.get(id))
    }
    expect(after.byId.get('zero.jpg')).toMatchObject({ selected: false, rating: 0 })
    expect(after.counts.selected).toBe(before.counts.selected - 1)
    // A plain record put in by hand stays reactive, so changing it in place counts.
    zero.user = { rating: null, pick: null, color: null }
    expect(s.ai.value.byId.get('zero.jpg')?.rating).toBe(4)
    zero.user.rating = 1
    expect(s.ai.value.byId.get('zero.jpg')?.rating).toBe(1)
    s.state.useMine = false
    expect(s.ai.value.byId.get('rejected.jpg')?.selected).toBe(true)
  })

  it('after marks across a large album the counts and verdicts are those of a fresh classification', () => {
    const s = createStore({ storage: undefined })
    const photos = Array.from({ length: 300 }, (_, i) => photo({
      id: `p${i}`, relPath: `p${i}.jpg`, capturedAt: i * 60_000, metrics: metrics(40 + (i * 37) % 200, { hash: hashOf(i % 120) }),
    }))
    s.setAlbum(album('big', photos, { mode: 'custom', highlights: true }))
    const shown = s.state.album!.photos
    const same = () => {
      const fresh = classify(s.photos.value.map((p) => ({ ...p, user: p.user ? { ...p.user } : p.user })),
        { cull: s.state.cull, useMine: s.state.useMine })
      expect(s.ai.value.counts).toEqual(fresh.counts)
      for (const [id, v] of fresh.byId) expect(s.ai.value.byId.get(id)).toEqual(v)
    }
    same()
    // Marks in the first, a middle and the last block, one taken back, one put in by hand and
    // changed in place, and a mark that only raises a rating to a highlight.
    const steps: (() => void)[] = [
      () => s.replaceUser(shown[0], { pick: -1 }),
      () => s.replaceUser(shown[150], { pick: 1 }),
      () => s.replaceUser(shown[299], { rating: 5, pick: 1 }),
      () => s.replaceUser(shown[0], { pick: null }),
      () => { shown[200].user = { rating: null, pick: -1, color: null } },
      () => { shown[200].user!.pick = 1 },
      () => s.replaceUser(shown[3], { rating: 5 }),
      () => { s.state.useMine = false },
      () => s.replaceUser(shown[4], { pick: -1 }),
      () => { s.state.useMine = true },
    ]
    for (const step of steps) {
      step()
      same()
    }
  })

  it('new faces and key people change the verdicts', () => {
    const storage = memoryStorage()
    const s = createStore({ storage })
    s.setAlbum(loadAlbum('keyfaces'))
    expect(s.ai.value.byId.get('couple-1.jpg')?.eyesClosed).toBe(true)
    const key = s.people.value[0]
    s.toggleKeyFace(key)
    expect(s.isKeyPerson(key)).toBe(true)
    expect(s.ai.value.byId.get('couple-1.jpg')?.eyesClosed).toBe(false)
    expect(JSON.parse(storage.data.get(KEY_PREFIX + 'keyfaces')!)).toHaveLength(1)
    expect(s.loadKeyFaces('keyfaces')).toEqual(s.state.keyFaces)
    expect(s.loadKeyFaces('other')).toEqual([])
    s.toggleKeyFace(key)
    expect(s.state.keyFaces).toEqual([])
    expect(s.ai.value.byId.get('couple-1.jpg')?.eyesClosed).toBe(true)
    s.setFaces(s.state.album!.photos[0], [face({ descriptor: desc(0.05), leftEar: 0.3, rightEar: 0.3 })])
    expect(s.ai.value.byId.get('couple-1.jpg')?.eyesClosed).toBe(false)
  })

  it('an analysed photo merged in moves in the grid, and the screens\' records show it', () => {
    const s = createStore({ storage: undefined })
    s.setAlbum(stackAlbum())
    s.state.stack = false
    const shown = s.visible.value.find((p) => p.id === 'b')!
    // The grid, the lookup and the active photo hand out the same live record.
    expect(isReactive(shown)).toBe(true)
    expect(s.photoById.value.get('b')).toBe(shown)
    s.state.activeId = 'b'
    expect(s.active.value).toBe(shown)
    let thumbs = 0
    effect(() => { void shown.thumb; thumbs++ })
    expect(ids(s.visible.value).at(-1)).toBe('z')
    s.mergeAnalyzed(shown, { ...shown, capturedAt: 900_000_000, thumb: '/cache/b.t.jpg', metrics: metrics(5, { hash: hashOf(1) }) })
    expect(ids(s.visible.value).at(-1)).toBe('b')
    expect(thumbs).toBe(2)
    expect(s.ai.value.byId.get('b')?.blurry).toBe(true)
    // Fields the page owns stay as they are.
    s.replaceUser(shown, { pick: 1 })
    s.mergeAnalyzed(shown, { ...shown, user: { pick: -1 } as Photo['user'] })
    expect(s.ai.value.byId.get('b')?.pick).toBe(1)
  })

  it('culling settings, the active photo and the presets', () => {
    const s = createStore({ storage: undefined })
    expect(s.cullLabel.value).toBe('Outros')
    s.state.cull = { ...s.state.cull, mode: 'auto', target: 7 }
    expect(s.cullLabel.value).toBe('Automática · 7')
    s.setAlbum(loadAlbum('marks'))
    expect(s.active.value).toBeNull()
    s.state.activeId = 'zero.jpg'
    expect(s.active.value?.name).toBe('zero.jpg')
    s.state.activeId = 'gone.jpg'
    expect(s.active.value).toBeNull()
    const mine = { id: 'u1', name: 'Meu', edit: { contrast: 5 } }
    s.state.presets = [mine]
    expect(s.allPresets.value.map((p) => p.id)).toEqual([...BUILTIN_PRESETS.map((p) => p.id), 'u1'])
  })
})

describe('toast', () => {
  afterEach(() => { vi.useRealTimers() })

  it('disappears after its duration, 3200 ms by default', () => {
    vi.useFakeTimers()
    const s = createStore({ storage: undefined })
    s.toast('Salvo')
    s.toast('Falhou', 'error', 6000)
    expect(s.state.toasts.map((t) => [t.text, t.kind])).toEqual([['Salvo', 'info'], ['Falhou', 'error']])
    expect(new Set(s.state.toasts.map((t) => t.id)).size).toBe(2)
    vi.advanceTimersByTime(3199)
    expect(s.state.toasts).toHaveLength(2)
    vi.advanceTimersByTime(1)
    expect(s.state.toasts.map((t) => t.text)).toEqual(['Falhou'])
    vi.advanceTimersByTime(2800)
    expect(s.state.toasts).toEqual([])
  })
})

describe('face data stays in the page', () => {
  it('export marks carry only id, rating, pick and colour', () => {
    const s = createStore({ storage: undefined })
    s.setAlbum(loadAlbum('keyfaces'))
    s.state.album!.photos[1].user = { pick: -1 }
    const marks = exportMarks(s.photos.value.map((p) => p.id), s.ai.value.byId)
    for (const m of marks) expect(Object.keys(m)).toEqual(['id', 'rating', 'pick', 'color'])
    expect(marks[1]).toEqual({ id: 'couple-2.jpg', rating: 0, pick: -1, color: null })
    expect(marks[0].pick).toBe(0)
    expect(JSON.stringify(marks)).not.toMatch(/0\.05|descriptor|centroid/)
  })

  it('the export request carries no face data', () => {
    const s = createStore({ storage: undefined })
    s.setAlbum(loadAlbum('keyfaces'))
    s.state.album!.photos[0].user = { rating: 4, pick: 1, color: 'blue' }
    const f = { ...initialForm({ target: 'lightroom-classic', albumName: s.state.album!.name, batchSize: 0 }), dest: '/out' }
    const sent = JSON.stringify(exportOptions(f, s.photos.value, s.ai.value.byId))
    expect(sent).toContain('"rating":4')
    expect(sent).not.toMatch(/0\.05|centroid|"(faces|descriptor|landmarks|score|sharpness)"/)
  })

  it('local storage holds only the preferences and the key faces', () => {
    const storage = memoryStorage()
    const s = createStore({ storage })
    s.setAlbum(loadAlbum('keyfaces'))
    s.state.sort = 'name'
    s.toggleKeyFace(s.people.value[0])
    expect([...storage.data.keys()].sort()).toEqual([KEY_PREFIX + 'keyfaces', PREFS_KEY])
    expect(storage.data.get(PREFS_KEY)).not.toMatch(/\[/)
  })
})
