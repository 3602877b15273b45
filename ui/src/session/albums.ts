// Listing, opening, entering and leaving albums; presets; signing out.
import type { Store } from '../store'
import type { Album, AlbumSummary, Preset } from '../types'
import { auth } from '../auth'
import { runAnalysis } from '../faces/analysis'
import { normalizeCull } from '../cull/settings'
import { errorText } from '../util/error'
import { lastCull } from './cull'
import { flushSaves } from './saves'

export const NO_PHOTOS = 'Nenhuma foto encontrada nessa pasta (JPEG, PNG, TIFF, WebP ou RAW).'

export async function refreshAlbums(store: Store): Promise<void> {
  try {
    store.state.albums = await store.api.listAlbums()
  } catch (e) {
    store.toast(errorText(e), 'error')
  }
}

/**
 * Scans a folder into an album and enters it. Waits for the saves already
 * made first, so that the scan reads the marks the user just set.
 */
export async function openFolder(store: Store, path: string): Promise<Album | null> {
  store.state.loadingAlbum = true
  try {
    await flushSaves(store)
    const album = await store.api.openFolder(path)
    if (album.photos.length === 0) store.toast(NO_PHOTOS, 'warn', 4500)
    enterAlbum(store, album)
    return album
  } catch (e) {
    store.toast('Não foi possível abrir a pasta: ' + errorText(e), 'error', 5000)
    return null
  } finally {
    store.state.loadingAlbum = false
  }
}

/** Opens a listed album: its folder scanned again, else its stored document. */
export async function openAlbum(store: Store, summary: AlbumSummary): Promise<Album | null> {
  store.state.loadingAlbum = true
  try {
    await flushSaves(store)
    let album: Album
    try {
      album = await store.api.openFolder(summary.path)
    } catch {
      try {
        album = await store.api.getAlbum(summary.id)
      } catch (e) {
        store.toast(errorText(e), 'error')
        return null
      }
    }
    enterAlbum(store, album)
    return album
  } finally {
    store.state.loadingAlbum = false
  }
}

export function enterAlbum(store: Store, album: Album): void {
  const { state } = store
  void flushSaves(store)
  store.session++
  store.setAlbum(album)
  state.screen = 'album'
  state.view = 'grid'
  state.filter = 'all'
  state.person = null
  state.search = ''
  state.marked = new Set()
  state.expanded = new Set()
  store.setKeyFaces(store.loadKeyFaces(album.id))
  const stored = album.cull ?? null
  state.cull = normalizeCull(stored ?? lastCull(store))
  if (stored == null) state.modal = 'cull'
  state.activeId = album.photos[0]?.id ?? null
  void runAnalysis(store, false)
}

export function goHome(store: Store): Promise<void> {
  const { state } = store
  void flushSaves(store)
  store.session++
  state.screen = 'home'
  store.setAlbum(null)
  state.analysis.running = false
  return refreshAlbums(store)
}

export async function loadPresets(store: Store): Promise<void> {
  try {
    store.state.presets = await store.api.listPresets()
  } catch {
    store.state.presets = []
  }
}

/** Saves what is queued, forgets the stored login and brings back the login screen. */
export async function signOut(store: Store): Promise<void> {
  await flushSaves(store)
  await auth.logout()
  void goHome(store)
  store.state.session = null
}
