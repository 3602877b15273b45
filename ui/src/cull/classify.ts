import type { Face, Metrics, Photo, UserMark } from '../types'
import { naturalCompare } from '../util/natural'
import {
  BLUR_LEVELS, DUP_LEVELS, EAR_LIMIT, HIGHLIGHT_TOP, MIN_FACE, MIN_SCORE,
  cullTarget, normalizeCull,
  type CategoryKey, type CullSettings, type MarkCategory,
} from './settings'

export interface PhotoVerdict {
  score: number
  blurry: boolean
  eyesClosed: boolean
  warning: string | null
  faces: number
  sharpRel?: number
  groupId?: string
  groupSize?: number
  isBest?: boolean
  duplicate?: boolean
  aiSelected?: boolean
  aiHighlight: boolean
  pick: number
  selected: boolean
  highlight: boolean
  aiRating: number
  aiColor: string | null
  rating: number
  color: string | null
}

export type Counts = Record<CategoryKey, number>

export interface Classification {
  byId: Map<string, PhotoVerdict>
  groups: string[][]
  counts: Counts
  cull: CullSettings
}

export interface ClassifyOptions {
  cull?: unknown
  useMine?: boolean
  keyFaces?: ArrayLike<number>[]
}

/** A face belongs to a key person below this distance. */
export const KEY_FACE_LIMIT = 0.52
export const DESCRIPTOR_LENGTH = 128

export function median(xs: readonly number[]): number {
  if (xs.length === 0) return 0
  const s = [...xs].sort((a, b) => a - b)
  const h = s.length >> 1
  return s.length % 2 ? s[h] : (s[h - 1] + s[h]) / 2
}

const HASH = /^[0-9a-f]{16}$/i

function popcount32(x: number): number {
  x = x - ((x >>> 1) & 0x55555555)
  x = (x & 0x33333333) + ((x >>> 2) & 0x33333333)
  x = (x + (x >>> 4)) & 0x0f0f0f0f
  return Math.imul(x, 0x01010101) >>> 24
}

/** Differing bits of two 64-bit hashes; 64 when either is missing or not 16 hex digits. */
export function hamming(a: unknown, b: unknown): number {
  if (typeof a !== 'string' || typeof b !== 'string' || !HASH.test(a) || !HASH.test(b)) return 64
  const hi = parseInt(a.slice(0, 8), 16) ^ parseInt(b.slice(0, 8), 16)
  const lo = parseInt(a.slice(8), 16) ^ parseInt(b.slice(8), 16)
  return popcount32(hi) + popcount32(lo)
}

export function ear(face: Pick<Face, 'leftEar' | 'rightEar'>): number {
  return (face.leftEar + face.rightEar) / 2
}

export function faceDistance(a: ArrayLike<number>, b: ArrayLike<number>): number {
  let s = 0
  for (let i = 0; i < a.length; i++) {
    const d = a[i] - b[i]
    s += d * d
  }
  return Math.sqrt(s)
}

/**
 * Whether faceDistance(a, b) < limit, stopping as soon as the partial sum
 * already rules it out. Gives the same answer as the full distance.
 */
export function isCloser(a: ArrayLike<number>, b: ArrayLike<number>, limit: number): boolean {
  return distanceBelow(a, b, limit * limit) < limit
}

/** The distance, or Infinity once the partial sum of squares exceeds `bound`. */
export function distanceBelow(a: ArrayLike<number>, b: ArrayLike<number>, bound: number): number {
  let s = 0
  for (let i = 0; i < a.length; i++) {
    const d = a[i] - b[i]
    s += d * d
    if (s > bound) return Infinity
  }
  return Math.sqrt(s)
}

/** A usable descriptor: exactly 128 finite numbers. Anything else counts as none. */
export function validDescriptor(d: unknown): d is ArrayLike<number> {
  if (d == null || typeof d !== 'object') return false
  const a = d as ArrayLike<unknown>
  if (a.length !== DESCRIPTOR_LENGTH) return false
  for (let i = 0; i < DESCRIPTOR_LENGTH; i++) {
    const v = a[i]
    if (typeof v !== 'number' || !Number.isFinite(v)) return false
  }
  return true
}

export function clamp(x: number, lo = 0, hi = 1): number {
  return Math.min(Math.max(x, lo), hi)
}

function facesOf(photo: Pick<Photo, 'faces'>): Face[] {
  return Array.isArray(photo.faces) ? photo.faces : []
}

export function bigFaces(photo: Pick<Photo, 'faces'>): Face[] {
  return facesOf(photo).filter((f) => f != null && f.w >= MIN_FACE && f.score >= 0.5)
}

function widest(faces: readonly Face[]): Face | undefined {
  let best: Face | undefined
  for (const f of faces) if (!best || f.w > best.w) best = f
  return best
}

function usableKeys(keyFaces: readonly ArrayLike<number>[] | undefined): ArrayLike<number>[] {
  return (keyFaces ?? []).filter(validDescriptor)
}

function judge(big: Face[], keys: readonly ArrayLike<number>[]): Face[] {
  if (keys.length === 0) return big
  return big.filter((f) => validDescriptor(f.descriptor) &&
    keys.some((k) => isCloser(f.descriptor, k, KEY_FACE_LIMIT)))
}

export function judgedFaces(photo: Pick<Photo, 'faces'>, keyFaces: readonly ArrayLike<number>[] = []): Face[] {
  return judge(bigFaces(photo), usableKeys(keyFaces))
}

export function exposureIssue(m: Pick<Metrics, 'highlights' | 'shadows' | 'brightness'>): string | null {
  if (m.highlights > 0.12) return 'Altas luzes estouradas'
  if (m.shadows > 0.35) return 'Sombras muito fechadas'
  if (m.brightness < 0.1) return 'Muito escura'
  if (m.brightness > 0.92) return 'Muito clara'
  return null
}

export function matches(filter: string, v: PhotoVerdict): boolean {
  switch (filter) {
    case 'selected': return v.selected
    case 'highlights': return v.highlight
    case 'blurry': return v.blurry
    case 'eyes': return v.eyesClosed
    case 'duplicates': return !!v.duplicate
    case 'warnings': return v.warning != null && v.warning !== ''
    default: return true
  }
}

function hasError(p: Photo): boolean {
  return typeof p.error === 'string' && p.error !== ''
}

function isClean(v: PhotoVerdict): boolean {
  return !v.blurry && !v.eyesClosed
}

function category(v: PhotoVerdict): MarkCategory {
  if (v.eyesClosed) return 'eyes'
  if (v.blurry) return 'blurry'
  if (v.duplicate && !v.selected) return 'duplicates'
  if (v.highlight) return 'highlights'
  if (v.selected) return 'selected'
  return 'rest'
}

function faceScore(judged: readonly Face[]): number {
  if (judged.length === 0) return 0.55
  let eyes = 0
  let size = 0
  for (const f of judged) {
    eyes += clamp((ear(f) - 0.14) / 0.14)
    size = Math.max(size, f.w * f.h)
  }
  return 0.7 * (eyes / judged.length) + 0.3 * clamp(9 * size)
}

interface Entry {
  photo: Photo
  index: number
  verdict: PhotoVerdict
}

export function emptyCounts(): Counts {
  return { all: 0, selected: 0, highlights: 0, blurry: 0, eyes: 0, duplicates: 0, warnings: 0 }
}

export function classify(photos: readonly Photo[], options: ClassifyOptions = {}): Classification {
  const cull = normalizeCull(options.cull)
  const useMine = options.useMine ?? true
  const keys = usableKeys(options.keyFaces)
  const blurLevel = BLUR_LEVELS[cull.blur.level] ?? BLUR_LEVELS[1]
  const dupLevel = DUP_LEVELS[cull.duplicates.level] ?? DUP_LEVELS[1]

  // Photos with metrics, each with its widest big face.
  const measured: Entry[] = []
  const bigOf: Face[][] = []
  const widestOf: (Face | undefined)[] = []
  const faceSharp: number[] = []
  const photoSharp: number[] = []
  const verdicts: PhotoVerdict[] = new Array(photos.length)

  for (let i = 0; i < photos.length; i++) {
    const p = photos[i]
    const v = { score: 0, blurry: false, eyesClosed: false, warning: null, faces: 0 } as PhotoVerdict
    verdicts[i] = v
    if (hasError(p)) v.warning = p.error as string
    if (p.metrics == null) continue
    const big = bigFaces(p)
    const f = widest(big)
    measured.push({ photo: p, index: i, verdict: v })
    bigOf.push(big)
    widestOf.push(f)
    if (f && f.sharpness > 0) faceSharp.push(f.sharpness)
    if (p.metrics.sharpness > 0) photoSharp.push(p.metrics.sharpness)
  }
  const faceRef = median(faceSharp) || 1
  const photoRef = median(photoSharp) || 1

  for (let k = 0; k < measured.length; k++) {
    const { photo: p, verdict: v } = measured[k]
    if (hasError(p)) continue
    const m = p.metrics as Metrics
    const f = widestOf[k]
    const sharpRel = f && f.sharpness > 0 ? f.sharpness / faceRef : m.sharpness / photoRef
    v.sharpRel = sharpRel
    v.blurry = !!cull.blur.on && (sharpRel < blurLevel.rel || m.sharpness < blurLevel.abs)
    const judged = judge(bigOf[k], keys)
    v.faces = facesOf(p).length
    v.eyesClosed = !!cull.eyes && judged.some((j) => ear(j) < EAR_LIMIT)
    v.warning = exposureIssue(m)
    const focus = clamp(sharpRel / 1.4)
    const exposure = 1 - clamp(4 * m.highlights + 2 * Math.max(0, m.shadows - 0.12) + 0.7 * Math.abs(m.brightness - 0.47))
    let score = 0.5 * focus + 0.2 * exposure + 0.3 * faceScore(judged)
    if (v.blurry) score *= 0.5
    if (v.eyesClosed) score *= 0.45
    if (v.warning) score *= 0.85
    v.score = score
  }

  // Duplicate chains: each photo is compared with the one just before it in capture order.
  const order = [...measured].sort((a, b) => {
    const d = (a.photo.capturedAt ?? 0) - (b.photo.capturedAt ?? 0)
    return d !== 0 ? d : naturalCompare(a.photo.relPath ?? '', b.photo.relPath ?? '')
  })
  const chains: Entry[][] = []
  for (let k = 0; k < order.length; k++) {
    const cur = order[k]
    const prev = k > 0 ? order[k - 1] : undefined
    let joins = false
    if (cull.duplicates.on && prev) {
      const ta = prev.photo.capturedAt
      const tb = cur.photo.capturedAt
      const close = ta == null || tb == null || Math.abs(tb - ta) <= dupLevel.window
      joins = close && hamming(prev.photo.metrics?.hash, cur.photo.metrics?.hash) <= dupLevel.bits
    }
    if (joins) chains[chains.length - 1].push(cur)
    else chains.push([cur])
  }
  for (const chain of chains) {
    let best = chain[0]
    for (let k = 1; k < chain.length; k++) {
      const c = chain[k].verdict
      const b = best.verdict
      const cc = isClean(c)
      const bc = isClean(b)
      if ((cc && !bc) || (cc === bc && c.score > b.score)) best = chain[k]
    }
    const groupId = chain[0].photo.id
    for (const e of chain) {
      e.verdict.groupId = groupId
      e.verdict.groupSize = chain.length
      e.verdict.isBest = e === best
      e.verdict.duplicate = e !== best
    }
  }

  // Automatic selection.
  if (cull.mode === 'auto') {
    const n = cullTarget(cull.target) || Math.floor((3 * measured.length + 5) / 10)
    const tier = (v: PhotoVerdict) => (isClean(v) ? (v.isBest ? 0 : 1) : 2)
    const ranked = [...measured].sort((a, b) =>
      tier(a.verdict) - tier(b.verdict) || b.verdict.score - a.verdict.score || a.index - b.index)
    ranked.forEach((e, r) => { e.verdict.aiSelected = r < n })
  } else {
    for (const e of measured) {
      const v = e.verdict
      v.aiSelected = !!v.isBest && isClean(v) && v.score >= MIN_SCORE
    }
  }

  // Highlight threshold: the lowest score of the top share of the selection, never below 0.55.
  const picked = measured.filter((e) => e.verdict.aiSelected).map((e) => e.verdict.score).sort((a, b) => b - a)
  const pct = Math.round(HIGHLIGHT_TOP * 100)
  const top = picked.length ? picked[Math.floor((picked.length * pct + 99) / 100) - 1] : 1
  const threshold = Math.max(top, 0.55)

  const byId = new Map<string, PhotoVerdict>()
  const counts = emptyCounts()
  for (let i = 0; i < photos.length; i++) {
    const p = photos[i]
    const v = verdicts[i]
    const u: UserMark = (useMine ? p.user : null) ?? {}
    const aiSelected = !!v.aiSelected
    v.aiHighlight = !!cull.highlights && aiSelected && v.score >= threshold
    v.pick = u.pick ?? 0
    v.selected = u.pick === 1 ? true : u.pick === -1 ? false : aiSelected
    v.highlight = v.selected && (v.aiHighlight || (u.rating ?? 0) >= 5)
    const mark = p.metrics != null ? cull.marks[category(v)] : undefined
    v.aiRating = mark?.stars ?? 0
    v.aiColor = mark?.color ?? null
    v.rating = u.rating ?? v.aiRating
    v.color = u.color != null ? (u.color === '' ? null : u.color) : v.aiColor
    byId.set(p.id, v)
    counts.all++
    if (v.selected) counts.selected++
    if (v.highlight) counts.highlights++
    if (v.blurry) counts.blurry++
    if (v.eyesClosed) counts.eyes++
    if (v.duplicate) counts.duplicates++
    if (v.warning) counts.warnings++
  }

  return { byId, groups: chains.map((c) => c.map((e) => e.photo.id)), counts, cull }
}
