// What the edit panel computes: the shown values, its labels, which aspect is on,
// the retouch status, the change a control makes and the slider's track.
import type { Edit } from '../types'
import { tonalOnly, withDefaults, type FullEdit } from '../edit/model'

/** The values the panel shows for the active photo's edit. */
export function shownValues(edit: Edit | null | undefined): FullEdit {
  return withDefaults(edit)
}

/** The first automatic-edit button. */
export function autoLabel(targets: number): string {
  return targets > 1 ? `Auto (${targets})` : 'Auto nesta'
}

export interface ScopeLine {
  lead: string
  bold: string
  tail: string
}

export function scopeLine(targets: number): ScopeLine {
  const many = targets > 1
  return {
    lead: 'Ajustando ',
    bold: many ? `${targets} fotos marcadas` : 'esta foto',
    tail: many ? ' · ⌘+clique na tira para mudar' : '',
  }
}

/** An aspect button is on for its exact value, or within 0.001 of a set aspect. */
export function aspectOn(shown: number | null | undefined, value: number | null): boolean {
  const current = shown ?? null
  if (current === value) return true
  return value !== null && Math.abs(value - (current ?? 0)) < 0.001
}

/** The status beside "Retoque de rosto": no face, the mask being made, or nothing. */
export function retouchStatus(largeFace: boolean, hasMask: boolean, mapping: boolean): string {
  if (!largeFace) return 'sem rosto'
  return !hasMask && mapping ? 'mapeando…' : ''
}

/** The partial edit a control sets: a crop keeps the preset mark, a tonal change clears it. */
export function valueChange(key: keyof FullEdit, value: number | boolean | null, shownPreset: string | null): Edit {
  const keeps = key === 'angle' || key === 'aspect'
  return { [key]: value, preset: keeps ? shownPreset : null } as Edit
}

/** What synchronising lays over each finally selected photo's edit. */
export function syncChange(active: Edit): (current: Edit) => Edit {
  const tone = tonalOnly(active)
  const preset = active.preset ?? null
  return (current) => ({ ...current, ...tone, preset, auto: false })
}

export function formatAngle(v: number): string {
  return v.toFixed(1) + '°'
}

/** The range control's background: an accent band between 0 and the value, or the given gradient. */
export function sliderTrack(value: number, min: number, max: number, track = ''): string {
  if (track) return track
  const span = max - min
  const at = (v: number) => (span > 0 ? Math.round(((v - min) / span) * 10000) / 100 : 0)
  const p = at(value)
  const z = at(0)
  const lo = Math.min(p, z)
  const hi = Math.max(p, z)
  return `linear-gradient(90deg, transparent ${lo}%, var(--accent) ${lo}%, var(--accent) ${hi}%, transparent ${hi}%), var(--surface-3)`
}
