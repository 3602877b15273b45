import { copy, deepFreeze, isRecord } from '../util/copy'

export type ColorKey = 'red' | 'yellow' | 'green' | 'blue' | 'purple'
export type MarkCategory = 'highlights' | 'selected' | 'duplicates' | 'blurry' | 'eyes' | 'rest'

export interface CategoryMark {
  stars: number
  color: string | null
}

export interface LevelSwitch {
  on: boolean
  level: number
}

export interface CullSettings {
  shootType: string
  mode: string
  target: number
  highlights: boolean
  duplicates: LevelSwitch
  blur: LevelSwitch
  eyes: boolean
  overwrite: boolean
  marks: Record<MarkCategory, CategoryMark>
  // Keys written by other versions are carried along untouched.
  [other: string]: unknown
}

export const COLORS: readonly ColorKey[] = Object.freeze(['red', 'yellow', 'green', 'blue', 'purple'])

export const MARK_CATEGORIES: readonly MarkCategory[] = Object.freeze([
  'highlights', 'selected', 'duplicates', 'blurry', 'eyes', 'rest',
])

export const DEFAULT_MARKS: Readonly<Record<MarkCategory, Readonly<CategoryMark>>> = deepFreeze({
  highlights: { stars: 5, color: 'blue' },
  selected: { stars: 4, color: null },
  duplicates: { stars: 3, color: 'yellow' },
  blurry: { stars: 2, color: 'red' },
  eyes: { stars: 1, color: 'purple' },
  rest: { stars: 0, color: null },
})

export const BASE_CULL: Readonly<CullSettings> = deepFreeze({
  shootType: 'others',
  mode: 'custom',
  target: 0,
  highlights: true,
  duplicates: { on: true, level: 1 },
  blur: { on: true, level: 1 },
  eyes: true,
  overwrite: true,
  marks: copy(DEFAULT_MARKS) as Record<MarkCategory, CategoryMark>,
})

export interface ShootType {
  key: string
  label: string
  set: Partial<Pick<CullSettings, 'duplicates' | 'blur' | 'eyes'>>
}

function shoot(key: string, label: string, dup: number, blur: number, eyes: boolean): ShootType {
  return { key, label, set: { duplicates: { on: true, level: dup }, blur: { on: true, level: blur }, eyes } }
}

export const SHOOT_TYPES: readonly ShootType[] = deepFreeze([
  shoot('wedding', 'Casamento', 1, 1, true),
  shoot('portrait', 'Retrato / ensaio', 2, 2, true),
  shoot('graduation', 'Formatura', 1, 1, true),
  shoot('event', 'Evento / festa', 1, 0, true),
  shoot('family', 'Família / infantil', 2, 1, true),
  shoot('newborn', 'Newborn', 2, 1, false),
  shoot('sports', 'Esporte', 2, 0, false),
  shoot('product', 'Produto / still', 0, 2, false),
  { key: 'others', label: 'Outros', set: {} },
])

export interface DupLevel { label: string; bits: number; window: number }
export interface BlurLevel { label: string; rel: number; abs: number }

export const DUP_LEVELS: readonly DupLevel[] = deepFreeze([
  { label: 'Pequenos', bits: 6, window: 10000 },
  { label: 'Padrão', bits: 10, window: 30000 },
  { label: 'Grandes', bits: 14, window: 90000 },
  { label: 'Muito grandes', bits: 18, window: 300000 },
])

export const BLUR_LEVELS: readonly BlurLevel[] = deepFreeze([
  { label: 'Tolerante', rel: 0.32, abs: 12 },
  { label: 'Moderado', rel: 0.48, abs: 22 },
  { label: 'Rigoroso', rel: 0.62, abs: 35 },
])

export const EAR_LIMIT = 0.19
export const MIN_SCORE = 0.32
export const HIGHLIGHT_TOP = 0.15
export const MIN_FACE = 0.05

export type CategoryKey = 'all' | 'selected' | 'highlights' | 'blurry' | 'eyes' | 'duplicates' | 'warnings'

export interface Category {
  key: CategoryKey
  label: string
  color: string
  mark: MarkCategory | null
}

export const CATEGORIES: readonly Category[] = deepFreeze([
  { key: 'all', label: 'Todas', color: 'var(--text)', mark: null },
  { key: 'selected', label: 'Selecionadas', color: 'var(--green)', mark: 'selected' },
  { key: 'highlights', label: 'Destaques', color: 'var(--accent)', mark: 'highlights' },
  { key: 'blurry', label: 'Desfocadas', color: 'var(--red)', mark: 'blurry' },
  { key: 'eyes', label: 'Olhos fechados', color: 'var(--purple)', mark: 'eyes' },
  { key: 'duplicates', label: 'Duplicadas', color: 'var(--muted)', mark: 'duplicates' },
  { key: 'warnings', label: 'Avisos', color: 'var(--amber)', mark: null },
])

/** Overlays the defined keys of `over` on a fresh copy of `base`. */
function overlay(base: unknown, over: unknown): Record<string, unknown> {
  const out = copy(base) as Record<string, unknown>
  if (isRecord(over)) {
    for (const k of Object.keys(over)) if (over[k] !== undefined) out[k] = copy(over[k])
  }
  return out
}

/** Completes a partial or stored settings record; the result never shares objects with the defaults. */
export function normalizeCull(rec: unknown = {}): CullSettings {
  const given = isRecord(rec) ? rec : {}
  const out = overlay(BASE_CULL, given)
  out.duplicates = overlay(BASE_CULL.duplicates, given.duplicates)
  out.blur = overlay(BASE_CULL.blur, given.blur)
  const marks = isRecord(given.marks) ? given.marks : {}
  const built: Record<string, unknown> = {}
  for (const c of MARK_CATEGORIES) built[c] = overlay(DEFAULT_MARKS[c], marks[c])
  out.marks = built
  return out as CullSettings
}

export function defaultCull(key = 'others'): CullSettings {
  const entry = SHOOT_TYPES.find((t) => t.key === key) ?? SHOOT_TYPES[SHOOT_TYPES.length - 1]
  return normalizeCull({ ...copy(BASE_CULL), ...copy(entry.set), shootType: entry.key })
}

/** The count mode "auto" selects: a positive whole number, or 0 for "30% of the analysed photos". */
export function cullTarget(target: unknown): number {
  const n = Math.floor(Number(target))
  return Number.isFinite(n) && n > 0 ? n : 0
}

export function cullSummary(rec: unknown): string {
  const c = isRecord(rec) ? rec : {}
  if (c.mode === 'auto') {
    const n = cullTarget(c.target)
    return 'Automática · ' + (n > 0 ? String(n) : '30%')
  }
  return SHOOT_TYPES.find((t) => t.key === c.shootType)?.label ?? 'Personalizada'
}
