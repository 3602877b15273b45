// What the sidebar computes: the analysis card, the decision breakdown, the key
// people's crops and hints, and the active photo's words, details and measures.
import type { ExifInfo, Face, Photo } from '../types'
import type { PhotoVerdict } from '../cull/classify'
import { ear } from '../cull/classify'
import { EAR_LIMIT, MIN_FACE } from '../cull/settings'
import type { AnalysisState } from '../store'

export type StatusKind = 'running' | 'done' | 'waiting'

export function analysisStatus(analysis: AnalysisState, analyzedAt: number | null | undefined): { kind: StatusKind; text: string } {
  if (analysis.running) return { kind: 'running', text: analysis.phase === 'faces' ? 'ANALISANDO ROSTOS' : 'ANALISANDO FOTOS' }
  if (analyzedAt) return { kind: 'done', text: 'ANÁLISE CONCLUÍDA' }
  return { kind: 'waiting', text: 'AGUARDANDO ANÁLISE' }
}

export function progressPercent(done: number, total: number): number {
  return total > 0 ? Math.round((done / total) * 100) : 0
}

export function progressNote(phase: string): string {
  return (phase === 'faces' ? 'Detectando rostos e olhos fechados' : 'Gerando previews e medindo foco, exposição e duplicatas') +
    '. A grade é atualizada conforme cada foto fica pronta.'
}

/** "≈ {m} min" beside "Refazer seleção"; nothing without an analysis time. */
export function minutesNote(analysisMs: number | null | undefined): string {
  if (!analysisMs) return ''
  return `≈ ${Math.max(1, Math.round(analysisMs / 60000))} min`
}

export function infoTitle(summary: string): string {
  return `Tudo roda no seu computador. Preferências: ${summary}.`
}

export type DecisionKey = 'selected' | 'eyes' | 'blurry' | 'duplicates' | 'warnings' | 'rest'

export const DECISIONS: Readonly<Record<DecisionKey, { color: string; label: string }>> = {
  selected: { color: 'var(--green)', label: 'Selecionadas' },
  eyes: { color: 'var(--purple)', label: 'Olhos fechados' },
  blurry: { color: 'var(--red)', label: 'Desfocadas' },
  duplicates: { color: 'var(--gray-seg)', label: 'Duplicadas' },
  warnings: { color: 'var(--amber)', label: 'Avisos' },
  rest: { color: 'var(--surface-3)', label: 'Fora da seleção' },
}

/** The first row of the breakdown whose test the verdict passes. */
export function decisionOf(v: Partial<PhotoVerdict> | undefined): DecisionKey {
  if (!v) return 'rest'
  if (v.selected) return 'selected'
  if (v.eyesClosed) return 'eyes'
  if (v.blurry) return 'blurry'
  if (v.duplicate) return 'duplicates'
  if (v.warning) return 'warnings'
  return 'rest'
}

const SEGMENT_ORDER: readonly DecisionKey[] = ['selected', 'duplicates', 'rest', 'blurry', 'warnings', 'eyes']

export interface Segment { key: DecisionKey; count: number; share: number; color: string; title: string }

/** The decision bar: one segment per non-empty row, in bar order, each as wide as its share. */
export function decisionBar(photos: readonly Pick<Photo, 'id'>[], byId: ReadonlyMap<string, PhotoVerdict>): Segment[] {
  const counts: Record<DecisionKey, number> = { selected: 0, eyes: 0, blurry: 0, duplicates: 0, warnings: 0, rest: 0 }
  for (const p of photos) counts[decisionOf(byId.get(p.id))]++
  const n = photos.length
  return SEGMENT_ORDER.filter((k) => counts[k] > 0).map((k) => ({
    key: k, count: counts[k], share: (counts[k] / n) * 100, color: DECISIONS[k].color,
    title: `${DECISIONS[k].label}: ${counts[k]}`,
  }))
}

export interface Crop { size: string; position: string }

/** The person's face cut out of the sample photo's thumbnail, as background size and position. */
export function faceCrop(photo: Pick<Photo, 'width' | 'height'>, f: Pick<Face, 'x' | 'y' | 'w' | 'h'>): Crop {
  const W = photo.width || 1
  const H = photo.height || 1
  const s = Math.max(f.w * W, f.h * H) * 1.5
  const fw = Math.min(1, s / W)
  const fh = Math.min(1, s / H)
  const left = Math.min(Math.max(f.x + f.w / 2 - fw / 2, 0), 1 - fw)
  const top = Math.min(Math.max(f.y + f.h / 2 - fh / 2, 0), 1 - fh)
  const px = fw === 1 ? 50 : (left / (1 - fw)) * 100
  const py = fh === 1 ? 50 : (top / (1 - fh)) * 100
  return { size: `${100 / fw}% ${100 / fh}%`, position: `${px}% ${py}%` }
}

/**
 * A CSS image value for a file address. The address is percent-encoded and sits in
 * double quotes, so nothing in a folder name can end the value.
 */
export function cssUrl(src: string): string {
  return src ? `url("${src.replace(/["\\\n\r]/g, (c) => '%' + c.charCodeAt(0).toString(16).padStart(2, '0'))}")` : 'none'
}

export function peopleHint(people: number, manage: boolean, running: boolean): string {
  if (people === 0) return running ? 'Os rostos aparecem aqui ao fim da análise.' : 'Nenhum rosto recorrente encontrado.'
  if (manage) return 'Clique nos rostos dos noivos, do aniversariante ou do cliente. Com pessoas-chave, "olhos fechados" passa a valer só para elas.'
  return ''
}

export function personTitle(manage: boolean, key: boolean, photos: number): string {
  if (manage) return key ? 'Tirar das pessoas-chave' : 'Marcar como pessoa-chave'
  return `${photos} fotos`
}

export function decisionWords(v: Partial<PhotoVerdict> | undefined): { text: string; tone: 'red' | 'green' | 'muted' } {
  if (v?.pick === -1) return { text: 'Rejeitada', tone: 'red' }
  if (v?.selected) return { text: v.pick === 1 ? 'Escolhida por você' : 'Escolhida pela IA', tone: 'green' }
  return { text: 'Fora da seleção', tone: 'muted' }
}

export const COLOR_BUTTONS: readonly { key: string; color: string; title: string }[] = [
  { key: 'red', color: 'var(--red)', title: 'Vermelho (6)' },
  { key: 'yellow', color: 'var(--amber)', title: 'Amarelo (7)' },
  { key: 'green', color: 'var(--green)', title: 'Verde (8)' },
  { key: 'blue', color: 'var(--accent)', title: 'Azul (9)' },
  { key: 'purple', color: 'var(--purple)', title: 'Roxo' },
]

/** The colour a click on a colour button stores: the empty colour for the one already shown. */
export function colorClick(shown: string | null | undefined, c: string): string {
  return shown === c ? '' : c
}

/** A number with at most one decimal, a point as separator, no trailing ".0". */
function oneDecimal(x: number): string {
  return String(Math.round(x * 10) / 10)
}

export function exposureText(e: ExifInfo | null | undefined): string {
  if (!e) return ''
  const parts: string[] = []
  if (e.iso != null) parts.push(`ISO ${e.iso}`)
  if (e.aperture != null) parts.push(`f/${oneDecimal(e.aperture)}`)
  if (e.shutter) parts.push(e.shutter)
  if (e.focal != null) parts.push(`${Math.round(e.focal)} mm`)
  return parts.join(' · ')
}

export const captureFormat = new Intl.DateTimeFormat('pt-BR', { dateStyle: 'medium', timeStyle: 'medium', timeZone: 'UTC' })

export function captureText(ms: number | null | undefined): string {
  return ms == null ? '' : captureFormat.format(new Date(ms))
}

export function fileSizeText(bytes: number): string {
  return bytes > 1_000_000 ? `${(bytes / 1_000_000).toFixed(1)} MB` : `${Math.round(bytes / 1000)} KB`
}

export function fileText(p: Pick<Photo, 'width' | 'height' | 'size' | 'pairPath' | 'isRaw'>): string {
  const kind = p.pairPath ? ' · RAW+JPEG' : p.isRaw ? ' · RAW' : ''
  return `${p.width ?? 0}×${p.height ?? 0} · ${fileSizeText(p.size ?? 0)}${kind}`
}

/** The details list: term and value, only the lines that have a value; "Arquivo" always. */
export function detailLines(p: Photo): { term: string; value: string }[] {
  const lines = [
    { term: 'Câmera', value: p.exif?.camera ?? '' },
    { term: 'Lente', value: p.exif?.lens ?? '' },
    { term: 'Exposição', value: exposureText(p.exif) },
    { term: 'Captura', value: captureText(p.capturedAt) },
  ].filter((l) => l.value !== '')
  lines.push({ term: 'Arquivo', value: fileText(p) })
  return lines
}

export interface Bar { label: string; width: number; color: string }

export function measureBars(p: Pick<Photo, 'metrics'>, v: PhotoVerdict | undefined): Bar[] {
  if (!p.metrics || !v) return []
  return [
    { label: 'Foco', width: Math.min(100, ((v.sharpRel ?? 0) / 1.4) * 100), color: v.blurry ? 'var(--red)' : 'var(--green)' },
    { label: 'Exposição', width: p.metrics.brightness * 100, color: v.warning ? 'var(--amber)' : 'var(--accent)' },
    { label: 'Nota IA', width: v.score * 100, color: 'var(--star)' },
  ]
}

/** "{n} rosto(s) · olhos …": every face counted, eyes judged only on faces wide enough. */
export function facesLine(faces: readonly Face[] | null | undefined): string {
  const all = faces ?? []
  if (all.length === 0) return ''
  const wide = all.filter((f) => f.w >= MIN_FACE)
  const eyes = wide.length ? wide.map((f) => (ear(f) < EAR_LIMIT ? 'fechados' : 'abertos')).join(', ') : 'pequenos demais'
  return `${all.length} ${all.length > 1 ? 'rostos' : 'rosto'} · olhos ${eyes}`
}

/** One closed shape of a channel in a 100 × 40 box. */
export function histogramPath(bins: readonly number[]): string {
  const n = bins.length
  const pts = bins.map((v, i) => `${((i / Math.max(1, n - 1)) * 100).toFixed(2)},${(40 - 38 * Math.pow(v, 0.6)).toFixed(2)}`)
  return `M0,40 L${pts.join(' L')} L100,40 Z`
}

export const HISTOGRAM_FILLS = { r: 'rgba(240,102,79,.45)', g: 'rgba(62,207,116,.4)', b: 'rgba(91,124,250,.45)' } as const
