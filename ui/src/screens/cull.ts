// The cull dialog's working copy: opening it, the count base and percentage,
// the chips, the shoot types, the mode switch, the group pictures and the preview.
import type { Photo } from '../types'
import { classify, type Counts } from '../cull/classify'
import { DEFAULT_MARKS, defaultCull, normalizeCull, type CullSettings, type MarkCategory } from '../cull/settings'
import { copy } from '../util/copy'

/** The analysed photos, or every photo when none is analysed yet. */
export function countBase(photos: readonly Pick<Photo, 'metrics'>[]): number {
  const analysed = photos.reduce((n, p) => n + (p.metrics ? 1 : 0), 0)
  return analysed > 0 ? analysed : photos.length
}

export function chipTarget(base: number, fraction: number): number {
  return Math.max(1, Math.round(base * fraction))
}

/** The dialog's copy of the settings; an empty target becomes 30 % of the base. */
export function workingCopy(cull: unknown, base: number): CullSettings {
  const w = normalizeCull(copy(cull))
  if (!w.target) w.target = chipTarget(base, 0.3)
  return w
}

export function percentage(target: unknown, base: number): number {
  return Math.round((Number(target) / Math.max(1, base)) * 100)
}

export const CHIPS: readonly { label: string; fraction: number }[] = [
  { label: '10%', fraction: 0.1 },
  { label: '20%', fraction: 0.2 },
  { label: '30%', fraction: 0.3 },
  { label: '50%', fraction: 0.5 },
]

export function chipOn(pct: number, fraction: number): boolean {
  return Math.abs(pct - fraction * 100) < 1
}

/** A shoot type brings its own criteria; mode, target, highlights, overwrite and marks stay. */
export function chooseShootType(w: CullSettings, key: string): void {
  const d = defaultCull(key)
  w.shootType = key
  w.duplicates = d.duplicates
  w.blur = d.blur
  w.eyes = d.eyes
}

export function chooseMode(w: CullSettings, mode: 'auto' | 'custom', base: number): void {
  w.mode = mode
  if (mode === 'auto' && !w.target) w.target = chipTarget(base, 0.3)
}

export function restoreMarks(w: CullSettings): void {
  w.marks = copy(DEFAULT_MARKS) as Record<MarkCategory, { stars: number; color: string | null }>
}

/** Group sizes of the similar-photos picture for each strictness level. */
const GROUP_SIZES: readonly (readonly number[])[] = [
  [1, 2, 1, 2, 1, 2, 1, 2],
  [3, 3, 3, 3],
  [4, 4, 4],
  [6, 6],
]

/** Each group's cells; `true` marks the best of the group, the cell at ⌈size ÷ 2⌉. */
export function groupPicture(level: number): boolean[][] {
  const sizes = GROUP_SIZES[Math.min(Math.max(Math.round(level), 0), GROUP_SIZES.length - 1)]
  return sizes.map((n) => Array.from({ length: n }, (_, i) => i + 1 === Math.ceil(n / 2)))
}

/** What the working copy would give; the user's marks count only while they are not to be overwritten. */
export function previewCounts(photos: readonly Photo[], w: CullSettings, keyFaces: ArrayLike<number>[]): Counts {
  return classify(photos, { cull: w, keyFaces, useMine: !w.overwrite }).counts
}

export function previewLine(c: Counts): string {
  return ` selecionadas · ${c.highlights} destaques · ${c.duplicates} parecidas · ${c.blurry} desfocadas · ${c.eyes} olhos fechados `
}

export const CRITERIA: readonly { key: 'highlights' | 'duplicates' | 'blur' | 'eyes'; label: string; description: string; tone: string; mark: MarkCategory }[] = [
  { key: 'highlights', label: 'Destaques', description: 'A IA marca as melhores entre as selecionadas', tone: '#3d63e8', mark: 'highlights' },
  { key: 'duplicates', label: 'Fotos parecidas', description: 'A IA agrupa imagens semelhantes em pilhas', tone: '#a3901c', mark: 'duplicates' },
  { key: 'blur', label: 'Detecção de desfoque', description: 'A IA identifica e marca as fotos desfocadas', tone: '#c2412f', mark: 'blurry' },
  { key: 'eyes', label: 'Olhos fechados', description: 'A IA identifica e marca quem piscou', tone: '#7a4cc4', mark: 'eyes' },
]

export function criterionOn(w: CullSettings, key: (typeof CRITERIA)[number]['key']): boolean {
  if (key === 'duplicates') return w.duplicates.on
  if (key === 'blur') return w.blur.on
  return w[key]
}

export function toggleCriterion(w: CullSettings, key: (typeof CRITERIA)[number]['key']): void {
  if (key === 'duplicates') w.duplicates.on = !w.duplicates.on
  else if (key === 'blur') w.blur.on = !w.blur.on
  else w[key] = !w[key]
}

export const CATEGORY_ROWS: readonly { key: MarkCategory; label: string }[] = [
  { key: 'highlights', label: 'Destaques' },
  { key: 'selected', label: 'Selecionadas' },
  { key: 'duplicates', label: 'Parecidas (fora da seleção)' },
  { key: 'blurry', label: 'Desfocadas' },
  { key: 'eyes', label: 'Olhos fechados' },
  { key: 'rest', label: 'Demais fotos' },
]

export const SWATCH_COLORS: Readonly<Record<string, string>> = {
  red: 'var(--red)', yellow: 'var(--amber)', green: 'var(--green)', blue: 'var(--accent)', purple: 'var(--purple)',
}
