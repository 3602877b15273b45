// The edit actions: every change of a photo's edit and of the user's presets goes
// through these. The store changes at once; the save queue carries it to the document.
import type { Store } from '../store'
import type { Edit, Preset } from '../types'
import { flushSaves, markDirty, scheduleSave, SAVE_DELAY } from '../session/saves'
import { targets } from '../session/marks'
import { ensureMasks } from '../mask/jobs'
import { hasLargeFace } from '../mask/geometry'
import { errorText } from '../util/error'
import { DEFAULT_EDIT, TONAL, combine, hasRetouch, storedPreset, tonalOnly, userPresetId, withDefaults } from './model'

/** A partial edit laid over the current one, or the whole new edit made from it. */
export type EditChange = Edit | ((current: Edit) => Edit)

/** How many photos one mask group of the automatic edit prepares before the next. */
export const MASK_GROUP = 4

function presetById(store: Store, id: string | null | undefined): Preset | undefined {
  return id == null ? undefined : store.allPresets.value.find((p) => p.id === id)
}

/** Sets a new edit on each known photo and queues it; photos that now need a mask get one. */
export function setEdit(store: Store, ids: readonly string[], change: EditChange, delay = SAVE_DELAY): void {
  const byId = store.photoById.value
  const needMask: string[] = []
  for (const id of ids) {
    const p = byId.get(id)
    if (!p) continue
    const next: Edit = typeof change === 'function'
      ? { ...change(p.edit ? { ...p.edit } : { ...DEFAULT_EDIT }) }
      : { ...withDefaults(p.edit), ...change }
    p.edit = next
    markDirty(store, id, { edit: next, clearEdit: false })
    if (hasRetouch(next) && !p.mask) needMask.push(id)
  }
  scheduleSave(store, delay)
  if (needMask.length > 0) void ensureMasks(store, needMask)
}

/** Takes the edits off; the edited thumbnails go with them. */
export function resetEdit(store: Store, ids: readonly string[]): void {
  const byId = store.photoById.value
  for (const id of ids) {
    const p = byId.get(id)
    if (!p) continue
    p.edit = null
    p.editedThumb = null
    markDirty(store, id, { edit: null, clearEdit: true })
  }
  void flushSaves(store)
}

/**
 * The native automatic edit for `ids`, with the retouch masks of photos with large
 * faces prepared first and the preset's values laid over the result. Applies nothing
 * once the album it began in is no longer open.
 */
export async function autoEdit(store: Store, ids: readonly string[], presetId: string | null = null): Promise<void> {
  const album = store.state.album
  if (ids.length === 0 || !album) return
  const albumId = album.id
  const stillOpen = () => store.state.album?.id === albumId
  const asked = [...ids]
  store.state.editing = true
  try {
    const byId = store.photoById.value
    const faced = asked.filter((id) => {
      const p = byId.get(id)
      return p != null && hasLargeFace(p)
    })
    if (faced.length > 3) store.toast(`Mapeando rostos de ${faced.length} fotos…`)
    for (let i = 0; i < faced.length; i += MASK_GROUP) await ensureMasks(store, faced.slice(i, i + MASK_GROUP))
    // The faces and edits queued so far belong to the album the native side reads.
    await flushSaves(store)
    if (!stillOpen()) return
    const answer = await store.api.autoEdit(albumId, asked)
    if (!stillOpen()) return
    const preset = presetById(store, presetId)
    const now = store.photoById.value
    for (const id of asked) {
      const p = now.get(id)
      const found = answer?.[id]
      if (!p || !found) continue
      const next: Edit = {
        ...combine(found, preset?.edit, preset?.id ?? null),
        angle: p.edit?.angle ?? 0,
        aspect: p.edit?.aspect ?? null,
        auto: true,
      }
      p.edit = next
      markDirty(store, id, { edit: next, clearEdit: false })
    }
    await flushSaves(store)
    store.toast(asked.length > 1 ? `${asked.length} fotos editadas automaticamente.` : 'Edição automática aplicada.')
  } catch (e) {
    store.toast('Falha na edição automática: ' + errorText(e), 'error')
  } finally {
    store.state.editing = false
  }
}

/** The edit without what the preset it names added; an unknown preset leaves it as it is. */
export function stripPreset(store: Store, edit: Edit): Edit {
  const preset = presetById(store, edit.preset)
  if (!preset) return edit
  const out: Edit = { ...edit }
  // Only the values a preset can add are taken off again.
  for (const k of TONAL) {
    const v = preset.edit[k]
    if (typeof v === 'number' && Number.isFinite(v)) out[k] = (out[k] ?? 0) - v
  }
  if ('grayscale' in preset.edit) out.grayscale = false
  return out
}

/** A preset's tone over an automatic edit (without its earlier preset) or in place of a manual one; the crop stays. */
export function applyPreset(store: Store, ids: readonly string[], preset: Preset): void {
  setEdit(store, ids, (e) => ({
    ...combine(e.auto === true ? stripPreset(store, e) : {}, preset.edit, preset.id),
    angle: e.angle ?? 0,
    aspect: e.aspect ?? null,
    auto: !!e.auto,
  }), 0)
}

export function copyEdit(store: Store): void {
  const edit = store.active.value?.edit
  if (!edit) {
    store.toast('Esta foto não tem ajustes para copiar.')
    return
  }
  store.state.clipboard = tonalOnly(edit)
  store.toast('Ajustes copiados.')
}

/** The copied tone onto each photo; its crop, straightening and automatic flag stay. */
export function pasteEdit(store: Store, ids: readonly string[] = targets(store)): void {
  const clip = store.state.clipboard
  if (!clip) {
    store.toast('Nada copiado ainda.')
    return
  }
  setEdit(store, ids, (e) => ({ ...e, ...clip, preset: null }), 0)
  store.toast(ids.length > 1 ? `Ajustes colados em ${ids.length} fotos.` : 'Ajustes colados.')
}

async function storePresets(store: Store): Promise<boolean> {
  try {
    await store.api.savePresets(store.state.presets.map(storedPreset))
    return true
  } catch (e) {
    store.toast(errorText(e), 'error')
    return false
  }
}

/** Makes a user preset of the active photo's tone; it stays in memory even when storing fails. */
export async function savePresetFromActive(store: Store, name: string): Promise<void> {
  const edit = store.active.value?.edit
  const trimmed = name.trim()
  if (!edit || trimmed === '') return
  const preset: Preset = { id: userPresetId(), name: trimmed, edit: tonalOnly(edit) }
  store.state.presets = [...store.state.presets, preset]
  if (await storePresets(store)) store.toast(`Perfil "${trimmed}" salvo.`)
}

export async function deletePreset(store: Store, id: string): Promise<void> {
  store.state.presets = store.state.presets.filter((p) => p.id !== id)
  await storePresets(store)
}
