import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enterAlbum, goHome, loadPresets, openAlbum, openFolder, refreshAlbums, signOut } from '../../src/session/albums'
import { CULL_KEY } from '../../src/session/cull'
import { rate, setUser } from '../../src/session/marks'
import { normalizeCull } from '../../src/cull/settings'
import { KEY_PREFIX } from '../../src/people/keys'
import { runAnalysis } from '../../src/faces/analysis'
import type { Album, AlbumSummary } from '../../src/types'
import { album, desc, photo } from '../fixtures/build'
import { calls, held, settle, storeWith } from './stand-in'

// The analysis is the face phase's business; here only that entering starts it.
vi.mock('../../src/faces/analysis', () => ({ runAnalysis: vi.fn(async () => {}) }))

const shoot = (id: string, n = 2, cull: unknown = null): Album =>
  album(id, Array.from({ length: n }, (_, i) => photo({ id: `${id}${i}`, relPath: `${id}/${i}.jpg` })), cull)
const summary = (a: Album): AlbumSummary => ({ ...a, photos: undefined } as unknown as AlbumSummary)

beforeEach(() => {
  vi.useFakeTimers()
  vi.mocked(runAnalysis).mockClear()
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('enterAlbum', () => {
  it('resets the album fields, loads key faces and starts the analysis without force', () => {
    const { store, storage } = storeWith()
    const keys = [desc(0.1)]
    storage.setItem(KEY_PREFIX + 'b', JSON.stringify(keys))
    const { state } = store
    Object.assign(state, { view: 'loupe', filter: 'blurry', person: 'p1', search: 'x', modal: null })
    state.marked = new Set(['z'])
    state.expanded = new Set(['g'])
    const cull = { mode: 'auto', target: 12 }
    const before = store.session
    enterAlbum(store, shoot('b', 2, cull))
    expect(store.session).toBe(before + 1)
    expect({
      screen: state.screen, view: state.view, filter: state.filter, person: state.person, search: state.search,
      marked: [...state.marked], expanded: [...state.expanded], activeId: state.activeId, modal: state.modal,
    }).toEqual({
      screen: 'album', view: 'grid', filter: 'all', person: null, search: '',
      marked: [], expanded: [], activeId: 'b0', modal: null,
    })
    expect(state.album?.id).toBe('b')
    expect(state.keyFaces).toEqual(keys)
    expect(state.cull).toEqual(normalizeCull(cull))
    expect(runAnalysis).toHaveBeenCalledExactlyOnceWith(store, false)
  })

  it('an album without settings takes the last applied ones and opens the cull dialog', () => {
    const { store, storage } = storeWith()
    storage.setItem(CULL_KEY, JSON.stringify({ shootType: 'wedding', mode: 'auto' }))
    enterAlbum(store, shoot('b', 0))
    expect(store.state.cull).toEqual(normalizeCull({ shootType: 'wedding', mode: 'auto' }))
    expect(store.state.modal).toBe('cull')
    expect(store.state.activeId).toBeNull()
  })

  it('starts the save of the album being left under its own id, without waiting', async () => {
    const save = held<Record<string, string | null>>()
    const { store, sent } = storeWith({ updatePhotos: () => save.promise }, shoot('a'))
    rate(store, 4)
    enterAlbum(store, shoot('b'))
    expect(store.state.album?.id).toBe('b')
    await settle()
    expect(calls(sent, 'updatePhotos')[0].args).toEqual(['a', [{ id: 'a0', user: { rating: 4, pick: null, color: null } }]])
    save.resolve({})
  })
})

describe('goHome', () => {
  it('flushes, raises the counter, leaves the album and lists the albums', async () => {
    const list = [summary(shoot('a')), summary(shoot('b'))]
    const { store, sent } = storeWith({ listAlbums: () => list }, shoot('a'))
    store.state.analysis.running = true
    setUser(store, ['a1'], { pick: 1 })
    const before = store.session
    await goHome(store)
    expect(store.session).toBe(before + 1)
    expect([store.state.screen, store.state.album, store.state.analysis.running]).toEqual(['home', null, false])
    expect(store.state.albums).toEqual(list)
    expect(calls(sent, 'updatePhotos')[0].args[0]).toBe('a')
  })

  it('a failed list is a toast of its text', async () => {
    const { store } = storeWith({ listAlbums: () => { throw 'sem acesso' } })
    await refreshAlbums(store)
    expect(store.state.toasts.map((t) => [t.text, t.kind])).toEqual([['sem acesso', 'error']])
  })
})

describe('openFolder', () => {
  it('shows loading while it scans, then enters the album', async () => {
    const scan = held<Album>()
    const { store, sent } = storeWith({ openFolder: () => scan.promise })
    const done = openFolder(store, '/shoot/b')
    expect(store.state.loadingAlbum).toBe(true)
    await settle()
    expect(calls(sent, 'openFolder')[0].args).toEqual(['/shoot/b'])
    scan.resolve(shoot('b'))
    await done
    expect([store.state.loadingAlbum, store.state.screen, store.state.album?.id]).toEqual([false, 'album', 'b'])
    expect(store.state.toasts).toEqual([])
  })

  it('an empty folder warns for 4.5 s and still shows the album with the cull dialog', async () => {
    const { store } = storeWith({ openFolder: () => shoot('e', 0) })
    await openFolder(store, '/shoot/e')
    expect([store.state.screen, store.state.album?.id, store.state.modal]).toEqual(['album', 'e', 'cull'])
    expect(store.state.toasts.map((t) => [t.text, t.kind])).toEqual([
      ['Nenhuma foto encontrada nessa pasta (JPEG, PNG, TIFF, WebP ou RAW).', 'warn'],
    ])
    await vi.advanceTimersByTimeAsync(4499)
    expect(store.state.toasts).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(store.state.toasts).toHaveLength(0)
  })

  it('a failure is a 5 s error toast and the screen stays', async () => {
    const { store } = storeWith({ openFolder: () => { throw 'pasta inválida' } })
    expect(await openFolder(store, '/nope')).toBeNull()
    expect([store.state.loadingAlbum, store.state.screen]).toEqual([false, 'home'])
    expect(store.state.toasts.map((t) => [t.text, t.kind])).toEqual([['Não foi possível abrir a pasta: pasta inválida', 'error']])
    await vi.advanceTimersByTimeAsync(4999)
    expect(store.state.toasts).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(store.state.toasts).toHaveLength(0)
  })
})

describe('openAlbum', () => {
  it.each([
    ['scans the folder again', () => shoot('b', 3), () => { throw 'never asked' }, 3, []],
    ['opens the stored document when the folder was removed', () => { throw 'pasta inválida' }, () => shoot('b', 1), 1, []],
  ])('%s', async (_n, scan, stored, photos, toasts) => {
    const { store, sent } = storeWith({ openFolder: scan, getAlbum: stored })
    const got = await openAlbum(store, summary(shoot('b')))
    expect(got?.photos).toHaveLength(photos)
    expect(store.state.album?.photos).toHaveLength(photos)
    expect(store.state.toasts).toEqual(toasts)
    expect(store.state.loadingAlbum).toBe(false)
    expect(calls(sent, 'openFolder')[0].args).toEqual(['/shoot/b'])
  })

  it('both failing is a toast of the last error', async () => {
    const { store, sent } = storeWith({ openFolder: () => { throw 'pasta inválida' }, getAlbum: () => { throw 'álbum não encontrado' } })
    expect(await openAlbum(store, summary(shoot('b')))).toBeNull()
    expect(calls(sent, 'getAlbum')[0].args).toEqual(['b'])
    expect(store.state.toasts.map((t) => [t.text, t.kind])).toEqual([['álbum não encontrado', 'error']])
    expect([store.state.loadingAlbum, store.state.screen]).toEqual([false, 'home'])
  })

  it('opening right after leaving waits for the save chain, so the scan reads the marks', async () => {
    const save = held<Record<string, string | null>>()
    const { store, sent } = storeWith({ updatePhotos: () => save.promise, openFolder: () => shoot('a') }, shoot('a'))
    rate(store, 2)
    void goHome(store)
    const opening = openAlbum(store, summary(shoot('a')))
    await settle()
    expect(calls(sent, 'updatePhotos')).toHaveLength(1)
    expect(calls(sent, 'openFolder')).toHaveLength(0)
    save.resolve({})
    await opening
    expect(sent.map((s) => s.method).filter((m) => m !== 'listAlbums')).toEqual(['updatePhotos', 'openFolder'])
  })
})

describe('presets', () => {
  it.each([
    ['lists the stored presets', () => [{ id: 'u1', name: 'Quente', edit: { temp: 20 } }], 1],
    ['an empty list when the list fails', () => { throw 'erro' }, 0],
  ])('%s', async (_n, list, n) => {
    const { store } = storeWith({ listPresets: list })
    store.state.presets = [{ id: 'old', name: 'old', edit: {} }, { id: 'old2', name: 'old2', edit: {} }]
    await loadPresets(store)
    expect(store.state.presets).toHaveLength(n)
  })
})

describe('signOut', () => {
  it('waits for the saves, clears the stored login, goes home and drops the session', async () => {
    const save = held<Record<string, string | null>>()
    const order: string[] = []
    const { store } = storeWith({
      updatePhotos: () => { order.push('update_photos'); return save.promise },
      listAlbums: () => { order.push('list_albums'); return [] },
    }, shoot('a'))
    vi.stubGlobal('fetch', async (url: string) => {
      order.push(url)
      return new Response('null', { status: 200 })
    })
    store.state.session = { provider: 'vorn', profile: { name: 'Ana' } }
    rate(store, 3)
    const out = signOut(store)
    await settle()
    expect(order).toEqual(['update_photos'])
    save.resolve({})
    await out
    await settle()
    expect(order).toEqual(['update_photos', '/__ipc/session_clear', 'list_albums'])
    expect([store.state.session, store.state.screen, store.state.album]).toEqual([null, 'home', null])
  })

  it('signs out even when the stored login cannot be cleared', async () => {
    const { store } = storeWith({}, shoot('a'))
    vi.stubGlobal('fetch', async () => new Response('cofre do sistema: bloqueado', { status: 500 }))
    store.state.session = { provider: 'vorn', profile: {} }
    await signOut(store)
    expect(store.state.session).toBeNull()
  })
})
