// What the album grid computes: header texts, sort menu, card tags and controls,
// the action bar, the spray pick and the rows of cards near the viewport.
import type { Album, Photo } from '../types'
import type { PhotoVerdict } from '../cull/classify'
import type { AnalysisState, SortKey } from '../store'
import { CARD_MAX, CARD_MIN } from '../store'
import { formatDuration } from '../native/client'

export const SORT_OPTIONS: readonly { key: SortKey; label: string }[] = [
  { key: 'date', label: 'Data de captura' },
  { key: 'name', label: 'Nome do arquivo' },
  { key: 'score', label: 'Nota da IA' },
  { key: 'sharp', label: 'Nitidez' },
]

/** The sort button's label; an unknown stored key has none. */
export function sortLabel(key: string): string {
  return SORT_OPTIONS.find((o) => o.key === key)?.label ?? ''
}

/** Choosing the current key flips the direction; another key keeps it. */
export function chooseSort(sort: string, sortDesc: boolean, chosen: SortKey): { sort: SortKey | string; sortDesc: boolean } {
  return chosen === sort ? { sort, sortDesc: !sortDesc } : { sort: chosen, sortDesc }
}

export function directionLabel(sortDesc: boolean): string {
  return sortDesc ? 'Decrescente' : 'Crescente'
}

/** How far the card-size slider's track is filled, 0 to 1. */
export function sizeFill(cardSize: number): number {
  return (cardSize - CARD_MIN) / (CARD_MAX - CARD_MIN)
}

export interface HeaderStatus { text: string; running: boolean }

export function headerStatus(analysis: AnalysisState, album: Pick<Album, 'analyzedAt' | 'analysisMs'> | null): HeaderStatus {
  if (analysis.running) {
    return { text: analysis.phase === 'faces' ? 'Analisando rostos e olhos…' : 'Lendo e analisando as fotos…', running: true }
  }
  if (album?.analyzedAt) return { text: 'Seleção feita pela IA em ' + formatDuration(album.analysisMs), running: false }
  return { text: 'Ainda não analisado', running: false }
}

/** The grid's line when no photo is visible. */
export function emptyText(photoCount: number, search: string): string {
  if (photoCount === 0) return 'Nenhuma foto nesta pasta.'
  if (search !== '') return `Nada encontrado para "${search}".`
  return 'Nenhuma foto nesta categoria.'
}

export type TagKind = 'highlight' | 'rejected' | 'eyes' | 'focus' | 'edited' | 'warning'

export interface CardTag {
  kind: TagKind
  /** Visible text; empty for the icon-only tags. */
  text: string
  icon: string
  title: string
}

/** A card's tags, in their order: highlight, one of rejected/eyes/focus, edited, warning. */
export function cardTags(photo: Pick<Photo, 'editedThumb' | 'error'>, r: Partial<PhotoVerdict>): CardTag[] {
  const tags: CardTag[] = []
  if (r.highlight) tags.push({ kind: 'highlight', text: 'DESTAQUE', icon: 'star', title: '' })
  if (r.pick === -1) tags.push({ kind: 'rejected', text: 'REJEITADA', icon: 'ban', title: '' })
  else if (r.eyesClosed) tags.push({ kind: 'eyes', text: 'OLHOS', icon: 'eye-off', title: '' })
  else if (r.blurry) tags.push({ kind: 'focus', text: 'FOCO', icon: 'focus', title: '' })
  if (photo.editedThumb) tags.push({ kind: 'edited', text: '', icon: 'sliders', title: 'Editada' })
  if (r.warning && !photo.error) tags.push({ kind: 'warning', text: '', icon: 'alert', title: r.warning })
  return tags
}

export type StackControl =
  | { kind: 'none' }
  | { kind: 'stack'; count: number; open: boolean; title: string; groupId: string }
  | { kind: 'member' }

export function stackControl(r: Partial<PhotoVerdict>, expanded: ReadonlySet<string>): StackControl {
  if (r.isBest && (r.groupSize ?? 0) > 1 && r.groupId != null) {
    const open = expanded.has(r.groupId)
    return { kind: 'stack', count: (r.groupSize as number) - 1, open, title: open ? 'Recolher pilha' : 'Ver as parecidas', groupId: r.groupId }
  }
  return r.duplicate ? { kind: 'member' } : { kind: 'none' }
}

export type CheckLook = 'marked' | 'selected' | 'empty'

export function batchCheck(marked: boolean, selected: boolean | undefined): { look: CheckLook; title: string } {
  if (marked) return { look: 'marked', title: 'Tirar da seleção em lote' }
  return { look: selected ? 'selected' : 'empty', title: 'Selecionar em lote' }
}

/** The card's frame: the (edited) thumbnail, the read error, or a shimmer while it waits. */
export function frameOf(photo: Pick<Photo, 'thumb' | 'editedThumb' | 'error'>): { kind: 'image'; path: string } | { kind: 'error' } | { kind: 'pending' } {
  if (photo.thumb) return { kind: 'image', path: photo.editedThumb || photo.thumb }
  if (photo.error) return { kind: 'error' }
  return { kind: 'pending' }
}

export function batchLabel(n: number): string {
  return n > 1 ? `${n} selecionadas` : `${n} selecionada`
}

export function chosenLine(chosen: number, total: number): string {
  return `${chosen} de ${total} escolhidas`
}

export function exportLabel(chosen: number): string {
  return `Exportar ${chosen} fotos`
}

/** The pick a spray stroke gives: it rejects when it starts on a selected photo, else it chooses. */
export function sprayPick(r: Partial<PhotoVerdict> | undefined): 1 | -1 {
  return r?.selected ? -1 : 1
}

export const GRID_GAP = 16
/** Card insets and footer: 7 px above the frame, 7 px at its sides, a 38 px footer. */
export const CARD_INSET = 7
export const CARD_FOOTER = 38

/** Columns of at least `cardSize` that fit `width`, as the grid's auto-fill template lays them. */
export function columnsFor(width: number, cardSize: number, gap = GRID_GAP): number {
  return Math.max(1, Math.floor((width + gap) / (cardSize + gap)))
}

/** Height of a card stretched to its column: inset, a 4:5 frame, the footer. */
export function cardHeight(width: number, columns: number, gap = GRID_GAP): number {
  const cardW = (width - gap * (columns - 1)) / columns
  return CARD_INSET + ((cardW - 2 * CARD_INSET) * 5) / 4 + CARD_FOOTER
}

export interface RowWindow {
  /** Index of the first card drawn and one past the last. */
  start: number
  end: number
  /** Space kept above and below the drawn rows, in pixels. */
  padTop: number
  padBottom: number
}

export interface WindowInput {
  count: number
  columns: number
  rowHeight: number
  /** Scroll offset relative to the top of the card grid, and the visible height. */
  scrollTop: number
  viewport: number
  /** Rows drawn beyond the visible ones on each side. */
  overscan?: number
  gap?: number
}

/** The rows of cards to draw for a scroll position: the visible ones and a few around them. */
export function rowWindow(o: WindowInput): RowWindow {
  const gap = o.gap ?? GRID_GAP
  const cols = Math.max(1, o.columns)
  const rows = Math.ceil(o.count / cols)
  if (rows === 0) return { start: 0, end: 0, padTop: 0, padBottom: 0 }
  const pitch = Math.max(1, o.rowHeight + gap)
  const over = o.overscan ?? 2
  // A list that shrank under the scroll position is seen from its end, not past it.
  const top = Math.max(0, Math.min(o.scrollTop, rows * pitch - o.viewport))
  const firstRow = Math.min(rows - 1, Math.max(0, Math.floor(top / pitch) - over))
  const lastRow = Math.min(rows - 1, Math.max(firstRow, Math.floor((top + o.viewport) / pitch) + over))
  return {
    start: firstRow * cols,
    end: Math.min(o.count, (lastRow + 1) * cols),
    padTop: firstRow * pitch,
    padBottom: (rows - 1 - lastRow) * pitch,
  }
}

/**
 * The scroll offset that shows card `index` whole with the least movement, or null
 * when it already shows. Offsets are relative to the top of the card grid.
 */
export function scrollToCard(o: { index: number; columns: number; rowHeight: number; scrollTop: number; viewport: number; gap?: number }): number | null {
  const gap = o.gap ?? GRID_GAP
  const top = Math.floor(o.index / Math.max(1, o.columns)) * (o.rowHeight + gap)
  const bottom = top + o.rowHeight
  if (top < o.scrollTop) return top
  if (bottom > o.scrollTop + o.viewport) return Math.max(0, Math.min(top, bottom - o.viewport))
  return null
}
