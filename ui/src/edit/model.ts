import type { Edit, Preset } from '../types'
import { clamp } from '../util/number'
import { deepFreeze } from '../util/copy'

export type TonalKey =
  | 'exposure' | 'contrast' | 'highlights' | 'shadows' | 'whites' | 'blacks'
  | 'temp' | 'tint' | 'vibrance' | 'saturation' | 'clarity' | 'vignette'
  | 'skin' | 'eyeBags' | 'teeth' | 'eyes'

export type RetouchKey = 'skin' | 'eyeBags' | 'teeth' | 'eyes'

/** An edit with every key present, as consumers read it. */
export interface FullEdit {
  exposure: number
  contrast: number
  highlights: number
  shadows: number
  whites: number
  blacks: number
  temp: number
  tint: number
  vibrance: number
  saturation: number
  clarity: number
  vignette: number
  grayscale: boolean
  skin: number
  eyeBags: number
  teeth: number
  eyes: number
  angle: number
  aspect: number | null
  auto: boolean
  preset: string | null
}

export type TonalEdit = Record<TonalKey, number> & { grayscale: boolean }

export const DEFAULT_EDIT: Readonly<FullEdit> = Object.freeze({
  exposure: 0,
  contrast: 0,
  highlights: 0,
  shadows: 0,
  whites: 0,
  blacks: 0,
  temp: 0,
  tint: 0,
  vibrance: 0,
  saturation: 0,
  clarity: 0,
  vignette: 0,
  grayscale: false,
  skin: 0,
  eyeBags: 0,
  teeth: 0,
  eyes: 0,
  angle: 0,
  aspect: null,
  auto: false,
  preset: null,
})

export const TONAL: readonly TonalKey[] = Object.freeze([
  'exposure', 'contrast', 'highlights', 'shadows', 'whites', 'blacks',
  'temp', 'tint', 'vibrance', 'saturation', 'clarity', 'vignette',
  'skin', 'eyeBags', 'teeth', 'eyes',
])

export const RETOUCH: readonly RetouchKey[] = Object.freeze(['skin', 'eyeBags', 'teeth', 'eyes'])

export const LIMIT: Readonly<Partial<Record<TonalKey, readonly [number, number]>>> = deepFreeze({
  exposure: [-5, 5] as const,
})

const RETOUCH_RANGE = [0, 100] as const
const TONAL_RANGE = [-100, 100] as const

function isRetouch(k: string): k is RetouchKey {
  return (RETOUCH as readonly string[]).includes(k)
}

/** The clamping range of a tonal key. */
export function limitOf(k: TonalKey): readonly [number, number] {
  return isRetouch(k) ? RETOUCH_RANGE : LIMIT[k] ?? TONAL_RANGE
}

export interface Slider {
  key: TonalKey
  label: string
  min: number
  max: number
  step?: number
  fmt?: (v: number) => string
  track?: string
}

export type SliderSection = 'light' | 'color' | 'retouch' | 'presence'

/** "+" before a positive value, then the value rounded to an integer. */
export function formatSigned(v: number): string {
  return (v > 0 ? '+' : '') + String(Math.round(v))
}

function formatStops(v: number): string {
  return (v > 0 ? '+' : '') + v.toFixed(2)
}

function formatPlain(v: number): string {
  return String(Math.round(v))
}

export function formatSlider(s: Slider, v: number): string {
  return (s.fmt ?? formatSigned)(v)
}

function tonal(key: TonalKey, label: string, track?: string): Slider {
  return track ? { key, label, min: -100, max: 100, track } : { key, label, min: -100, max: 100 }
}

function retouch(key: RetouchKey, label: string): Slider {
  return { key, label, min: 0, max: 100, fmt: formatPlain }
}

export const SLIDERS: Readonly<Record<SliderSection, readonly Slider[]>> = deepFreeze({
  light: [
    { key: 'exposure', label: 'Exposição', min: -5, max: 5, step: 0.05, fmt: formatStops },
    tonal('contrast', 'Contraste'),
    tonal('highlights', 'Altas luzes'),
    tonal('shadows', 'Sombras'),
    tonal('whites', 'Brancos'),
    tonal('blacks', 'Pretos'),
  ],
  color: [
    tonal('temp', 'Temperatura', 'linear-gradient(90deg,#4f7dff,#e9e9e9,#ffb347)'),
    tonal('tint', 'Matiz', 'linear-gradient(90deg,#3ecf74,#e9e9e9,#d65bd6)'),
    tonal('vibrance', 'Vibração'),
    tonal('saturation', 'Saturação', 'linear-gradient(90deg,#888,#ff5a5a,#ffd84a,#3ecf74,#4f7dff)'),
  ],
  retouch: [
    retouch('skin', 'Suavizar pele'),
    retouch('eyeBags', 'Olheiras'),
    retouch('teeth', 'Clarear dentes'),
    retouch('eyes', 'Realçar olhos'),
  ],
  presence: [
    tonal('clarity', 'Claridade'),
    tonal('vignette', 'Vinheta'),
  ],
})

export const ASPECTS: readonly { label: string; value: number | null }[] = deepFreeze([
  { label: 'Original', value: null },
  { label: '1:1', value: 1 },
  { label: '4:5', value: 4 / 5 },
  { label: '5:4', value: 5 / 4 },
  { label: '2:3', value: 2 / 3 },
  { label: '3:2', value: 3 / 2 },
  { label: '16:9', value: 16 / 9 },
  { label: '9:16', value: 9 / 16 },
])

function builtin(id: string, name: string, edit: Edit): Preset {
  return { id, name, edit, builtin: true }
}

export const BUILTIN_PRESETS: readonly Preset[] = deepFreeze([
  builtin('natural', 'Natural', {}),
  builtin('vibrante', 'Vibrante', { contrast: 15, vibrance: 25, clarity: 10 }),
  builtin('quente', 'Quente', { temp: 18, vibrance: 10, shadows: 8 }),
  builtin('frio', 'Frio suave', { temp: -12, contrast: -5, saturation: -8 }),
  builtin('filme', 'Filme', { contrast: -10, blacks: 25, saturation: -12, temp: 6, vignette: -15 }),
  builtin('claro', 'Clean & claro', { exposure: 0.35, shadows: 30, highlights: -20, contrast: -10, vibrance: 8 }),
  builtin('retrato', 'Retrato', { skin: 45, eyeBags: 45, teeth: 30, eyes: 20, temp: 4, vibrance: 6 }),
  builtin('pb', 'P&B', { grayscale: true, contrast: 25, clarity: 15 }),
  builtin('pb-suave', 'P&B suave', { grayscale: true, contrast: -5, blacks: 20, highlights: -15 }),
])

/** Id of a user preset made at `now` (milliseconds): "u" and the time in base 36. */
export function userPresetId(now = Date.now()): string {
  return 'u' + now.toString(36)
}

/** A preset as it is stored or sent: without the built-in flag. */
export function storedPreset(p: Preset): Preset {
  return { id: p.id, name: p.name, edit: { ...p.edit } }
}

function num(v: unknown): number {
  return typeof v === 'number' && !Number.isNaN(v) ? v : 0
}

/** `base` with the preset's values added and clamped to their ranges; neither argument changes. */
export function combine(base: Edit | null | undefined, presetEdit: Edit | null | undefined, presetId?: string | null): FullEdit {
  const out = { ...DEFAULT_EDIT, ...(base ?? {}), preset: presetId ?? null } as FullEdit
  if (presetEdit) {
    for (const k of TONAL) {
      const add = presetEdit[k]
      if (typeof add !== 'number' || !Number.isFinite(add)) continue
      const [lo, hi] = limitOf(k)
      out[k] = clamp(num(out[k]) + add, lo, hi)
    }
    if (presetEdit.grayscale != null) out.grayscale = !!presetEdit.grayscale
  }
  return out
}

/** The defaults with the edit's values laid over them; a null value counts as absent. */
export function withDefaults(e: Edit | null | undefined): FullEdit {
  const out = { ...DEFAULT_EDIT } as Record<string, unknown>
  if (e) for (const [k, v] of Object.entries(e)) if (v != null) out[k] = v
  return out as unknown as FullEdit
}

export function isIdentity(e: Edit | null | undefined): boolean {
  if (e == null) return true
  return TONAL.every((k) => num(e[k]) === 0) && !e.grayscale && num(e.angle) === 0 && !e.aspect
}

export function tonalOnly(e: Edit | null | undefined): TonalEdit {
  const out = {} as TonalEdit
  for (const k of TONAL) out[k] = num(e?.[k])
  out.grayscale = !!e?.grayscale
  return out
}

export interface CropRect {
  cx: number
  cy: number
  w: number
  h: number
  angle: number
}

/** The largest centred rectangle of the edit's aspect that stays inside the image once turned by its angle. */
export function cropRect(W: number, H: number, e?: Edit | null): CropRect {
  const aspect = e?.aspect
  const a = typeof aspect === 'number' && aspect > 0.05 ? aspect : W / H
  const theta = (num(e?.angle) * Math.PI) / 180
  const c = Math.abs(Math.cos(theta))
  const s = Math.abs(Math.sin(theta))
  const h = Math.min(W / (a * c + s), H / (a * s + c))
  return { cx: W / 2, cy: H / 2, w: a * h, h, angle: theta }
}

export function hasRetouch(e: Edit | null | undefined): boolean {
  return e != null && RETOUCH.some((k) => num(e[k]) > 0)
}
