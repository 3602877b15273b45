// Culling settings: kept in the page, in local storage and in the album document.
import type { Store } from '../store'
import { defaultCull, normalizeCull, type CullSettings } from '../cull/settings'
import { copy, isRecord } from '../util/copy'
import { errorText } from '../util/error'
import { readJson, writeJson } from '../util/storage'
import { hasUserMark, setUser } from './marks'

export const CULL_KEY = 'quillarix:cull'

/** The settings applied last, or the defaults when none can be read. */
export function lastCull(store: Store): CullSettings {
  const v = readJson(store.storage, CULL_KEY)
  return isRecord(v) ? normalizeCull(v) : defaultCull()
}

export async function applyCull(store: Store, settings: unknown): Promise<void> {
  const { state } = store
  const cull = normalizeCull(settings)
  state.cull = cull
  writeJson(store.storage, CULL_KEY, cull)
  const album = state.album
  if (album) {
    album.cull = copy(cull)
    try {
      await store.api.setCull(album.id, cull)
    } catch (e) {
      store.toast(errorText(e), 'error')
    }
  }
  // Clearing marks belongs to the album the settings were made for, not to one entered meanwhile.
  if (album && state.album?.id !== album.id) return
  if (cull.overwrite) {
    const ids = store.photos.value.filter((p) => hasUserMark(p.user)).map((p) => p.id)
    setUser(store, ids, { pick: null, rating: null, color: null })
  }
  state.filter = 'all'
  store.toast('Seleção refeita: ' + store.ai.value.counts.selected + ' fotos escolhidas.')
}
