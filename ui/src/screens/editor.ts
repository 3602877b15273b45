// What the editor screen computes: header texts, the navigation's ends, the split and zoom
// positions, the tag over the picture, the film strip's looks and the editor's own keys.
import type { Edit, Photo } from '../types'
import { isIdentity } from '../edit/model'
import { errorText } from '../util/error'
import { isTextEntry } from './keys'

export interface Box {
  left: number
  top: number
  width: number
  height: number
}

/** "{i} / {n}": i counts from 1 in the visible list, 0 when the photo is not there. */
export function positionText(visible: readonly Pick<Photo, 'id'>[], activeId: string | null): string {
  const i = activeId == null ? -1 : visible.findIndex((p) => p.id === activeId)
  return `${i + 1} / ${visible.length}`
}

/** The preset badge shows the id with an initial capital. */
export function presetLabel(id: string): string {
  return id.charAt(0).toUpperCase() + id.slice(1)
}

export function exportText(chosen: number): string {
  return `Exportar ${chosen}`
}

/** Previous stops at the first photo and when the active one is not shown; next at the last. */
export function navDisabled(visible: readonly Pick<Photo, 'id'>[], activeId: string | null): { prev: boolean; next: boolean } {
  const i = activeId == null ? -1 : visible.findIndex((p) => p.id === activeId)
  return { prev: i <= 0, next: i === visible.length - 1 }
}

/** The split line's position: the pointer's place across the picture, kept on 0..1. */
export function splitAt(pointerX: number, picture: Pick<Box, 'left' | 'width'>): number {
  if (!(picture.width > 0)) return 0
  return Math.min(1, Math.max(0, (pointerX - picture.left) / picture.width))
}

/** A point in percent of a box, from its left and top edges. */
export function percentIn(x: number, y: number, box: Box): { x: number; y: number } {
  return {
    x: box.width > 0 ? ((x - box.left) / box.width) * 100 : 50,
    y: box.height > 0 ? ((y - box.top) / box.height) * 100 : 50,
  }
}

/** The split given to the renderer: only side by side and not while the original is held. */
export function canvasSplit(sideBySide: boolean, before: boolean, split: number): number | null {
  return sideBySide && !before ? split : null
}

/** The tag over the picture. */
export function stageTag(before: boolean, edit: Edit | null | undefined, sideBySide: boolean): string | null {
  if (before) return 'Antes'
  if (!sideBySide && isIdentity(edit)) return 'Sem ajustes'
  return null
}

export function failureText(e: unknown): string {
  return `Preview de edição indisponível: ${errorText(e)}`
}

export interface StripLook {
  active: boolean
  marked: boolean
  selected: boolean
  /** Dimmed: neither active nor batch-marked (a finally selected photo is dimmed less). */
  dim: boolean
  /** The accent dot of a photo with an edit and its edited thumbnail. */
  dot: boolean
  src: string | null
}

export function stripLook(
  p: Pick<Photo, 'id' | 'thumb' | 'edit' | 'editedThumb'>,
  o: { activeId: string | null; marked: ReadonlySet<string>; selected: boolean },
): StripLook {
  const active = p.id === o.activeId
  const marked = o.marked.has(p.id)
  return {
    active,
    marked,
    selected: o.selected,
    dim: !active && !marked,
    dot: p.edit != null && !!p.editedThumb,
    src: p.editedThumb || p.thumb || null,
  }
}

export type EditorKey = 'beforeOn' | 'beforeOff' | 'toggleSplit'

export interface EditorKeyPress {
  type: string
  key: string
  ctrlKey: boolean
  metaKey: boolean
  target: unknown
}

/**
 * The editor's own keys. They stop only where keys are typed as text: a range slider the user
 * just dragged keeps the focus, and "\" must still show the original. The release of "\" counts
 * everywhere, so the original never stays stuck on.
 */
export function editorKey(e: EditorKeyPress): EditorKey | null {
  if (e.type === 'keyup') return e.key === '\\' ? 'beforeOff' : null
  if (e.type !== 'keydown' || isTextEntry(e.target)) return null
  if (e.key === '\\') return 'beforeOn'
  if ((e.key === 'y' || e.key === 'Y') && !e.ctrlKey && !e.metaKey) return 'toggleSplit'
  return null
}
