// What the compare view and the loupe compute: the compared set, the pane grid, the
// footer words, the loupe's image box, face boxes, position and film-strip look.
import type { Edit, Face, Photo } from '../types'
import type { PhotoVerdict } from '../cull/classify'
import { ear } from '../cull/classify'
import { EAR_LIMIT, MIN_FACE } from '../cull/settings'
import { isIdentity } from '../edit/model'

export const MAX_COMPARED = 6

export const BATCH_SOURCE = 'seleção em lote'
export const GROUP_SOURCE = 'fotos parecidas'

export interface CompareInput {
  marked: ReadonlySet<string>
  activeId: string | null
  byId: ReadonlyMap<string, Pick<PhotoVerdict, 'groupId'>>
  groups: readonly (readonly string[])[]
  has: (id: string) => boolean
}

/**
 * The compared photos: the first six of a batch of two or more in marking order, else
 * the active photo's group of more than one, else the active photo alone.
 */
export function compareSet(o: CompareInput): { ids: string[]; source: string } {
  if (o.marked.size >= 2) return { ids: [...o.marked].slice(0, MAX_COMPARED).filter(o.has), source: BATCH_SOURCE }
  let ids: string[] = []
  if (o.activeId != null) {
    const gid = o.byId.get(o.activeId)?.groupId
    const group = gid != null ? o.groups.find((g) => g[0] === gid) : undefined
    ids = group && group.length > 1 ? group.slice(0, MAX_COMPARED) : [o.activeId]
  }
  return { ids: ids.filter(o.has), source: GROUP_SOURCE }
}

export function compareHeader(count: number, source: string): string {
  return `${count} fotos · ${source} · clique para dar zoom no mesmo ponto em todas`
}

/** Up to three equal columns and as many equal rows as the panes need. */
export function compareGrid(count: number): { columns: number; rows: number } {
  if (count <= 0) return { columns: 0, rows: 0 }
  const columns = Math.min(count, 3)
  return { columns, rows: Math.ceil(count / columns) }
}

export function focusPercent(sharpRel: number | null | undefined): number {
  if (sharpRel == null || !Number.isFinite(sharpRel)) return 0
  return Math.round(Math.min(1, sharpRel / 1.4) * 100)
}

export function eyeState(v: Pick<PhotoVerdict, 'eyesClosed' | 'faces'> | undefined): { icon: 'eye' | 'eye-off'; text: string; warn: boolean } {
  if (v?.eyesClosed) return { icon: 'eye-off', text: 'Olhos fechados', warn: true }
  return { icon: 'eye', text: (v?.faces ?? 0) > 0 ? 'Olhos abertos' : 'Sem rostos', warn: false }
}

export function scoreText(score: number | undefined): string {
  return `Nota ${Math.round((score ?? 0) * 100)}`
}

/** The compare view's pick button: a selected photo is rejected, any other chosen. */
export function comparePick(selected: boolean | undefined): 1 | -1 {
  return selected ? -1 : 1
}

/** "Só esta": every other compared photo rejected, this one chosen. */
export function onlyThis(ids: readonly string[], id: string): { chosen: string[]; rejected: string[] } {
  return { chosen: ids.includes(id) ? [id] : [], rejected: ids.filter((x) => x !== id) }
}

export interface Size { w: number; h: number }

export function aspectOf(photo: Pick<Photo, 'width' | 'height'>): number {
  const { width: w, height: h } = photo
  return w && h && w > 0 && h > 0 ? w / h : 1.5
}

/** The largest box of the photo's aspect inside the area. */
export function imageBox(photo: Pick<Photo, 'width' | 'height'>, area: Size): Size {
  if (area.w <= 0 || area.h <= 0) return { w: 0, h: 0 }
  const a = aspectOf(photo)
  return area.w / area.h > a ? { w: area.h * a, h: area.h } : { w: area.w, h: area.w / a }
}

/** A face counts as closed only when it is large enough to judge. */
export function isClosedFace(f: Pick<Face, 'w' | 'leftEar' | 'rightEar'>): boolean {
  return f.w >= MIN_FACE && ear(f) < EAR_LIMIT
}

export interface FaceBox { left: number; top: number; width: number; height: number; closed: boolean; label: string }

/** One box per stored face, in percent of the image box. */
export function faceBoxes(faces: readonly Face[] | null | undefined): FaceBox[] {
  if (!Array.isArray(faces)) return []
  return faces.map((f) => {
    const closed = isClosedFace(f)
    return { left: f.x * 100, top: f.y * 100, width: f.w * 100, height: f.h * 100, closed, label: closed ? 'olhos fechados' : 'olhos abertos' }
  })
}

/** The loupe draws the edit live only when it changes something. */
export function showsDevelop(edit: Edit | null | undefined): boolean {
  return edit != null && !isIdentity(edit)
}

export interface Position { position: number; count: number; text: string; first: boolean; last: boolean }

/** The active photo's place among the visible ones; 0 when it is not among them. */
export function position(visible: readonly Pick<Photo, 'id'>[], activeId: string | null): Position {
  const i = activeId == null ? -1 : visible.findIndex((p) => p.id === activeId)
  const count = visible.length
  return {
    position: i + 1, count, text: `${i + 1} / ${count}`,
    first: i <= 0,
    last: i < 0 ? count === 0 : i === count - 1,
  }
}

/** A film-strip thumbnail's opacity and whether it carries the green dot. */
export function stripLook(active: boolean, v: Pick<PhotoVerdict, 'selected' | 'pick'> | undefined): { opacity: number; dot: boolean } {
  const dot = !!v?.selected
  if (active) return { opacity: 1, dot }
  if (v?.selected) return { opacity: 0.9, dot }
  if (v?.pick === -1) return { opacity: 0.3, dot }
  return { opacity: 0.6, dot }
}

export interface Rect { left: number; top: number; width: number; height: number }

/** A pointer position in percent of a rectangle, kept inside it. */
export function percentIn(r: Rect, x: number, y: number): { x: number; y: number } {
  const c = (v: number) => Math.min(100, Math.max(0, v))
  return {
    x: r.width > 0 ? c(((x - r.left) / r.width) * 100) : 50,
    y: r.height > 0 ? c(((y - r.top) / r.height) * 100) : 50,
  }
}

/** The strip scroll that puts an item in the middle of the view, within the strip's ends. */
export function centredScroll(itemLeft: number, itemWidth: number, view: number, content: number): number {
  const to = itemLeft + itemWidth / 2 - view / 2
  return Math.max(0, Math.min(to, Math.max(0, content - view)))
}
