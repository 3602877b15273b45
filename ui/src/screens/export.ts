// What the export dialog computes: its targets and choices, the photos of each
// scope, the request sent to `export_album`, and the texts of its progress and
// result. No I/O besides the remembered target; the dialog does the calls.
import type { Classification, PhotoVerdict } from '../cull/classify'
import { exportMarks } from '../cull/export'
import { hasRetouch } from '../edit/model'
import type { ExportOptions, ExportSummary, ExternalApp, Photo } from '../types'
import { readText, writeText, type StorageLike } from '../util/storage'

export const TARGET_KEY = 'quillarix:export-target'

export type TargetKey = 'jpeg' | 'lightroom-classic' | 'lightroom' | 'bridge' | 'photoshop' | 'originals'
export type ScopeKey = 'selected' | 'highlights' | 'marked' | 'all'
export type Naming = 'original' | 'sequence'
export type PsFormat = 'jpeg' | 'tiff' | 'raw'
export type SwitchKey = 'xmp' | 'develop' | 'crop' | 'pairs' | 'beside'

export interface Target {
  key: TargetKey
  name: string
  description: string
  badge: string
  /** Badge text and background colours. */
  fg: string
  bg: string
}

export const TARGETS: readonly Target[] = [
  { key: 'jpeg', name: 'JPEG', description: 'Fotos prontas, com a edição aplicada', badge: 'JPG',
    fg: 'var(--green)', bg: 'color-mix(in srgb, var(--green) 22%, #050805)' },
  { key: 'lightroom-classic', name: 'Lightroom Classic', description: 'Originais + XMP com notas e revelação', badge: 'LrC',
    fg: '#31a8ff', bg: '#0f2a4a' },
  { key: 'lightroom', name: 'Lightroom', description: 'Originais + XMP para importar', badge: 'Lr',
    fg: '#31a8ff', bg: '#0f2a4a' },
  { key: 'bridge', name: 'Bridge', description: 'Originais + XMP, abre classificado', badge: 'Br',
    fg: '#e8a33b', bg: '#2e1f05' },
  { key: 'photoshop', name: 'Photoshop', description: 'Editadas em JPEG/TIFF ou RAW no Camera Raw', badge: 'Ps',
    fg: '#31a8ff', bg: '#001e36' },
  { key: 'originals', name: 'Originais', description: 'Cópia com notas (Capture One, Photo Mechanic)', badge: 'RAW',
    fg: '#ffffff', bg: '#3a3d46' },
]

/** The targets whose key names an external editor that `find_apps` may report. */
export const EDITOR_TARGETS: readonly TargetKey[] = ['lightroom-classic', 'lightroom', 'bridge', 'photoshop']

export const SCOPES: readonly { key: ScopeKey; label: string }[] = [
  { key: 'selected', label: 'Selecionadas' },
  { key: 'highlights', label: 'Destaques' },
  { key: 'marked', label: 'Seleção em lote' },
  { key: 'all', label: 'Todas' },
]

export const LONG_EDGES: readonly { label: string; value: number | null }[] = [
  { label: 'Original', value: null },
  { label: '4096 px', value: 4096 },
  { label: '3000 px', value: 3000 },
  { label: '2048 px', value: 2048 },
  { label: '1600 px', value: 1600 },
]

export const NAMINGS: readonly { label: string; value: Naming }[] = [
  { label: 'Nome original', value: 'original' },
  { label: 'Sequência', value: 'sequence' },
]

export const PS_FORMATS: readonly { label: string; value: PsFormat }[] = [
  { label: 'JPEG editado (máx.)', value: 'jpeg' },
  { label: 'TIFF editado', value: 'tiff' },
  { label: 'RAW + Camera Raw', value: 'raw' },
]

export const QUALITY_MIN = 60
export const QUALITY_MAX = 100
/** Files handed to an editor at most; more would overrun its command line. */
export const EDITOR_FILES_MAX = 60
export const WARNINGS_SHOWN = 50

/** The dialog's own choices, made afresh at each opening. */
export interface ExportForm {
  target: TargetKey
  scope: ScopeKey
  dest: string
  quality: number
  longEdge: number | null
  naming: Naming
  prefix: string
  xmp: boolean
  develop: boolean
  crop: boolean
  pairs: boolean
  beside: boolean
  psFormat: PsFormat
  openWhenDone: boolean
}

export function isTarget(v: unknown): v is TargetKey {
  return TARGETS.some((t) => t.key === v)
}

export function targetOf(key: TargetKey): Target {
  return TARGETS.find((t) => t.key === key) as Target
}

/** The remembered target; a missing, unreadable or unknown value is "jpeg". */
export function readTarget(storage: StorageLike | undefined): TargetKey {
  const v = readText(storage, TARGET_KEY)
  return isTarget(v) ? v : 'jpeg'
}

export function writeTarget(storage: StorageLike | undefined, key: TargetKey): void {
  writeText(storage, TARGET_KEY, key)
}

/** The album's name as a file-name prefix: every run of other characters becomes one "_". */
export function defaultPrefix(name: string | null | undefined): string {
  return (name || 'foto').replace(/[^A-Za-z0-9_-]+/g, '_')
}

export function initialForm(o: { target: TargetKey; albumName: string | null | undefined; batchSize: number }): ExportForm {
  return {
    target: o.target,
    scope: o.batchSize > 0 ? 'marked' : 'selected',
    dest: '',
    quality: 90,
    longEdge: null,
    naming: 'original',
    prefix: defaultPrefix(o.albumName),
    xmp: true,
    develop: true,
    crop: true,
    pairs: true,
    beside: false,
    psFormat: 'jpeg',
    openWhenDone: true,
  }
}

export type ScopeLists = Record<ScopeKey, Photo[]>

/** The four photo lists, each in album order. */
export function scopeLists(
  photos: readonly Photo[], ai: Pick<Classification, 'byId'>, marked: ReadonlySet<string>,
): ScopeLists {
  const selected: Photo[] = []
  const highlights: Photo[] = []
  const inBatch: Photo[] = []
  for (const p of photos) {
    const v = ai.byId.get(p.id)
    if (v?.selected) selected.push(p)
    if (v?.highlight) highlights.push(p)
    if (marked.has(p.id)) inBatch.push(p)
  }
  return { selected, highlights, marked: inBatch, all: photos.slice() }
}

export interface ScopeCounts {
  edited: number
  retouched: number
  raw: number
}

export function scopeCounts(list: readonly Photo[]): ScopeCounts {
  let edited = 0
  let retouched = 0
  let raw = 0
  for (const p of list) {
    if (p.edit) edited++
    if (hasRetouch(p.edit)) retouched++
    if (p.isRaw) raw++
  }
  return { edited, retouched, raw }
}

/** "{with edit} de {size} com edição", with the RAW count when there are any. */
export function scopeNote(c: ScopeCounts, size: number): string {
  return `${c.edited} de ${size} com edição` + (c.raw > 0 ? ` · ${c.raw} RAW` : '')
}

/** True when the export renders files; otherwise it copies the originals. */
export function isRendering(f: Pick<ExportForm, 'target' | 'psFormat'>): boolean {
  return f.target === 'jpeg' || (f.target === 'photoshop' && f.psFormat !== 'raw')
}

export function exportPossible(scopeSize: number, dest: string, running: boolean): boolean {
  return scopeSize > 0 && dest !== '' && !running
}

/** The request for `export_album`: the switches' own values, whatever the target shows. */
export function exportOptions(
  f: ExportForm, scope: readonly Photo[], byId: ReadonlyMap<string, PhotoVerdict>,
): ExportOptions {
  const rendering = isRendering(f)
  const ids = scope.map((p) => p.id)
  return {
    dest: f.dest,
    photoIds: ids,
    target: f.target,
    copyFiles: !rendering,
    writeXmp: f.xmp,
    includeDevelop: f.target === 'originals' ? false : f.develop,
    includeCrop: f.crop,
    includePairs: f.pairs,
    xmpBesideOriginals: rendering ? false : f.beside,
    renderFormat: f.target === 'photoshop' ? f.psFormat : 'jpeg',
    quality: f.target === 'photoshop' ? 100 : f.quality,
    longEdge: f.target === 'jpeg' ? f.longEdge : null,
    naming: f.target === 'jpeg' ? f.naming : 'original',
    prefix: f.prefix,
    marks: exportMarks(ids, byId),
  }
}

export interface SwitchView {
  key: SwitchKey
  title: string
  sub: string | null
  /** Drawn as on. */
  on: boolean
  disabled: boolean
}

/** The option switches of a copying export, as drawn; none while rendering. */
export function optionSwitches(f: ExportForm): SwitchView[] {
  if (isRendering(f)) return []
  const out: SwitchView[] = [{
    key: 'xmp', title: 'XMP com nota, cor e escolha', sub: 'Sidecar .xmp no RAW; embutido na cópia do JPEG.',
    on: f.xmp, disabled: false,
  }]
  if (f.target !== 'originals') {
    out.push({
      key: 'develop', title: 'Levar a revelação',
      sub: 'Exposição, tons, cor, claridade e vinheta viram ajustes do Camera Raw (crs:).',
      on: f.develop && f.xmp, disabled: !f.xmp,
    }, {
      key: 'crop', title: 'Levar o corte e o endireitamento', sub: null,
      on: f.crop && f.develop && f.xmp, disabled: !f.xmp || !f.develop,
    })
  }
  out.push({ key: 'pairs', title: 'Levar o JPEG junto do RAW', sub: 'Para quem fotografa em RAW+JPEG.', on: f.pairs, disabled: false })
  if (f.target === 'lightroom-classic' || f.target === 'lightroom' || f.target === 'bridge') {
    out.push({
      key: 'beside', title: 'XMP também ao lado dos RAW originais',
      sub: 'Para abrir a pasta original já classificada. Não sobrescreve XMP de outros programas.',
      on: f.beside, disabled: false,
    })
  }
  return out
}

/** Flips a switch unless it is drawn disabled. */
export function toggleSwitch(f: ExportForm, key: SwitchKey): void {
  const s = optionSwitches(f).find((x) => x.key === key)
  if (s && !s.disabled) f[key] = !f[key]
}

/** The amber line over the options, or '' without retouched photos. */
export function retouchWarning(n: number): string {
  if (n <= 0) return ''
  const who = n === 1 ? '1 foto tem' : `${n} fotos têm`
  return `${who} retoque de rosto, que não existe no XMP do Lightroom/Camera Raw. ` +
    'Para levar o retoque, exporte em JPEG ou Photoshop (JPEG/TIFF).'
}

/** The found editor of a target; "jpeg" and "originals" never have one. */
export function editorFor(target: TargetKey, editors: readonly ExternalApp[]): ExternalApp | undefined {
  if (!EDITOR_TARGETS.includes(target)) return undefined
  return editors.find((e) => e.key === target)
}

/** The note for an editor target whose editor was not found, else null. */
export function notFoundNote(target: TargetKey, editor: ExternalApp | undefined): string | null {
  if (editor || !EDITOR_TARGETS.includes(target)) return null
  return `${targetOf(target).name} não foi encontrado neste computador; os arquivos ficam prontos para importar.`
}

/** The `find_apps` answer as a list of editors; anything else counts as none found. */
export function appsFrom(answer: unknown): ExternalApp[] {
  if (!Array.isArray(answer)) return []
  return answer.filter((a): a is ExternalApp =>
    a != null && typeof a.key === 'string' && typeof a.name === 'string' && typeof a.path === 'string')
}

/** Width of the progress bar in percent; a bar with no total yet shows a sliver. */
export function progressPercent(done: number, total: number): number {
  if (!(total > 0)) return 3
  return Math.min(100, Math.max(0, (done / total) * 100))
}

export function mainLabel(scopeSize: number, exporting: boolean, rendering: boolean): string {
  if (!exporting) return `Exportar ${scopeSize} fotos`
  return rendering ? 'Renderizando…' : 'Exportando…'
}

function count(n: number, one: string, many: string): string {
  return n > 0 ? `${n} ${n === 1 ? one : many}` : ''
}

/** The counts of a finished export in one line. */
export function resultLine(s: Pick<ExportSummary, 'rendered' | 'copied' | 'xmpWritten'>): string {
  return count(s.rendered, 'foto renderizada. ', 'fotos renderizadas. ') +
    count(s.copied, 'arquivo copiado. ', 'arquivos copiados. ') +
    count(s.xmpWritten, 'XMP gravado.', 'XMP gravados.')
}

export function warningTitle(n: number): string {
  return n === 1 ? '1 aviso' : `${n} avisos`
}

/** What "Mostrar no Finder" shows: the first written file, else the destination. */
export function revealPath(s: Pick<ExportSummary, 'files' | 'dest'>): string {
  return s.files[0] ?? s.dest
}

export interface EditorArgs {
  paths: string[]
  /** More files were written than the editor is given. */
  truncated: boolean
}

/** What the editor is started with: the folder for the cataloguing editors, else the first files. */
export function editorArgs(target: TargetKey, s: Pick<ExportSummary, 'files' | 'dest'>): EditorArgs {
  if (target === 'lightroom-classic' || target === 'bridge') return { paths: [s.dest], truncated: false }
  return { paths: s.files.slice(0, EDITOR_FILES_MAX), truncated: s.files.length > EDITOR_FILES_MAX }
}

/** Whether a finished export starts the editor by itself. */
export function opensWhenDone(
  f: Pick<ExportForm, 'openWhenDone'>, editor: ExternalApp | undefined, s: Pick<ExportSummary, 'files'>,
): boolean {
  return f.openWhenDone && editor != null && s.files.length > 0
}
