import type { Face, Metrics, Photo, UserMark } from '../types'
import { naturalCompare } from '../util/natural'
import { clamp } from '../util/number'
import { DESCRIPTOR_LENGTH, squaresBelow, validDescriptor } from '../util/descriptor'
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
  byId: ReadonlyMap<string, PhotoVerdict>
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

export function median(xs: readonly number[]): number {
  if (xs.length === 0) return 0
  const s = Float64Array.from(xs).sort()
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

function facesOf(photo: Pick<Photo, 'faces'>): Face[] {
  return Array.isArray(photo.faces) ? photo.faces : []
}

function isBig(f: Face | null | undefined): f is Face {
  return f != null && f.w >= MIN_FACE && f.score >= 0.5
}

export function bigFaces(photo: Pick<Photo, 'faces'>): Face[] {
  return facesOf(photo).filter(isBig)
}

/** The valid key faces, typed like the people's centroids. */
function usableKeys(keyFaces: readonly ArrayLike<number>[] | undefined): Float64Array[] {
  return (keyFaces ?? []).filter(validDescriptor).map((k) => Float64Array.from(k))
}

// The keys are valid; a descriptor of another length is no descriptor, and a
// non-finite value makes the distance NaN or infinite, which never matches.
// The descriptor is read in place: most comparisons stop after a few values.
function nearKey(d: ArrayLike<number> | null | undefined, keys: readonly Float64Array[]): boolean {
  if (d == null || d.length !== DESCRIPTOR_LENGTH) return false
  const bound = KEY_FACE_LIMIT * KEY_FACE_LIMIT
  for (const k of keys) if (Math.sqrt(squaresBelow(d, k, bound)) < KEY_FACE_LIMIT) return true
  return false
}

/** The one rule of which faces are judged: big ones, and only key people's when there are key faces. */
function isJudged(f: Face | null | undefined, keys: readonly Float64Array[]): f is Face {
  return isBig(f) && (keys.length === 0 || nearKey(f.descriptor, keys))
}

function judge(big: Face[], keys: readonly Float64Array[]): Face[] {
  if (keys.length === 0) return big
  return big.filter((f) => isJudged(f, keys))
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

function category(eyesClosed: boolean, blurry: boolean, duplicate: boolean, selected: boolean, highlight: boolean): MarkCategory {
  if (eyesClosed) return 'eyes'
  if (blurry) return 'blurry'
  if (duplicate && !selected) return 'duplicates'
  if (highlight) return 'highlights'
  if (selected) return 'selected'
  return 'rest'
}

export function emptyCounts(): Counts {
  return { all: 0, selected: 0, highlights: 0, blurry: 0, eyes: 0, duplicates: 0, warnings: 0 }
}

/**
 * Everything the measures, faces, key people and settings decide, per photo in
 * album order. The user's marks change none of it, so the store keeps it apart
 * and a mark only re-runs `finalize`.
 */
export interface Measured {
  /** The photo records as read, in album order; `finalize` reads only their `user`. */
  records: Photo[]
  /** Photo id -> position; the last photo wins when an id repeats, as in a Map. */
  readonly index: Map<string, number>
  cull: CullSettings
  hasMetrics: Uint8Array
  score: Float64Array
  blurry: Uint8Array
  eyesClosed: Uint8Array
  warning: (string | null)[]
  faces: Int32Array
  /** NaN where the verdict has no sharpRel. */
  sharpRel: Float64Array
  /** Index into `groups`, -1 without metrics. */
  chain: Int32Array
  isBest: Uint8Array
  aiSelected: Uint8Array
  aiHighlight: Uint8Array
  groups: string[][]
}

/** Photo id -> position in the list; the last photo wins when an id repeats, as in a Map. */
export function photoIndex(photos: readonly Pick<Photo, 'id'>[]): Map<string, number> {
  const index = new Map<string, number>()
  for (let i = 0; i < photos.length; i++) index.set(photos[i].id, i)
  return index
}

export interface MeasureOptions extends Omit<ClassifyOptions, 'useMine'> {
  /** `photoIndex` of the same photos, when the caller keeps one. */
  index?: Map<string, number>
}

// The score's parts and weights.
const FOCUS_WEIGHT = 0.5
const EXPOSURE_WEIGHT = 0.2
const FACE_WEIGHT = 0.3
/** Relative sharpness that counts as fully in focus. */
const FOCUS_FULL = 1.4
const HIGHLIGHT_PENALTY = 4
const SHADOW_PENALTY = 2
const SHADOW_FREE = 0.12
const BRIGHTNESS_PENALTY = 0.7
const BRIGHTNESS_IDEAL = 0.47
/** The face part of a photo with no judged face. */
const NO_FACE_PART = 0.55
const EYES_WEIGHT = 0.7
const FACE_AREA_WEIGHT = 0.3
/** Faces covering a ninth of the photo count fully. */
const FACE_AREA_SCALE = 9
/** Eye ratios from EYES_SHUT (0) to twice it (1) rate the eyes' openness. */
const EYES_SHUT = 0.14
const BLURRY_FACTOR = 0.5
const CLOSED_FACTOR = 0.45
const WARNING_FACTOR = 0.85
/** The share of measured photos the automatic selection takes without a target. */
const AUTO_SHARE_TENTHS = 3
const HIGHLIGHT_FLOOR = 0.55

/** What the first pass reads of every photo. */
interface Reading {
  records: Photo[]
  ids: string[]
  hasMetrics: Uint8Array
  warning: (string | null)[]
  /** Positions of the photos with metrics, in album order. */
  measured: number[]
  metricsOf: Metrics[]
  faceLists: (Face[] | undefined)[]
  /** Sharpness of each photo's widest big face, 0 without one. */
  widestSharp: Float64Array
  faceRef: number
  photoRef: number
}

function readPhotos(photos: readonly Photo[]): Reading {
  const n = photos.length
  const r: Reading = {
    records: new Array(n), ids: new Array(n), hasMetrics: new Uint8Array(n), warning: new Array(n).fill(null),
    measured: [], metricsOf: new Array(n), faceLists: new Array(n), widestSharp: new Float64Array(n), faceRef: 1, photoRef: 1,
  }
  const faceSharp: number[] = []
  const photoSharp: number[] = []
  for (let i = 0; i < n; i++) {
    const p = photos[i]
    r.records[i] = p
    r.ids[i] = p.id
    const m = p.metrics
    if (hasError(p)) r.warning[i] = p.error as string
    if (m == null) continue
    r.hasMetrics[i] = 1
    r.metricsOf[i] = m
    r.measured.push(i)
    const list = Array.isArray(p.faces) ? p.faces : undefined
    r.faceLists[i] = list
    let widest: Face | undefined
    if (list) for (const f of list) if (isBig(f) && (!widest || f.w > widest.w)) widest = f
    const fs = widest ? widest.sharpness : 0
    r.widestSharp[i] = fs
    if (fs > 0) faceSharp.push(fs)
    if (m.sharpness > 0) photoSharp.push(m.sharpness)
  }
  r.faceRef = median(faceSharp) || 1
  r.photoRef = median(photoSharp) || 1
  return r
}

/** What the judged faces say: whether an eye is closed, and the face part of the score. */
function faceJudgement(list: readonly Face[] | undefined, keys: readonly Float64Array[]): { anyClosed: boolean; part: number } {
  let anyClosed = false
  let eyes = 0
  let area = 0
  let judged = 0
  // Walked in place: this runs for every photo of the album on every change of the measures.
  for (const f of list ?? []) {
    if (!isJudged(f, keys)) continue
    judged++
    const e = ear(f)
    if (e < EAR_LIMIT) anyClosed = true
    eyes += clamp((e - EYES_SHUT) / EYES_SHUT)
    area = Math.max(area, f.w * f.h)
  }
  const part = judged === 0
    ? NO_FACE_PART
    : EYES_WEIGHT * (eyes / judged) + FACE_AREA_WEIGHT * clamp(FACE_AREA_SCALE * area)
  return { anyClosed, part }
}

function exposurePart(m: Metrics): number {
  return 1 - clamp(HIGHLIGHT_PENALTY * m.highlights + SHADOW_PENALTY * Math.max(0, m.shadows - SHADOW_FREE) +
    BRIGHTNESS_PENALTY * Math.abs(m.brightness - BRIGHTNESS_IDEAL))
}

function photoScore(rel: number, m: Metrics, facePart: number, blurry: boolean, closed: boolean, warned: boolean): number {
  let s = FOCUS_WEIGHT * clamp(rel / FOCUS_FULL) + EXPOSURE_WEIGHT * exposurePart(m) + FACE_WEIGHT * facePart
  if (blurry) s *= BLURRY_FACTOR
  if (closed) s *= CLOSED_FACTOR
  if (warned) s *= WARNING_FACTOR
  return s
}

/** Duplicate chains: each photo is compared with the one just before it in capture order. */
function chainDuplicates(r: Reading, cull: CullSettings, chain: Int32Array): { groups: string[][]; members: number[][] } {
  const dupLevel = DUP_LEVELS[cull.duplicates.level] ?? DUP_LEVELS[1]
  const { measured, records } = r
  const when: (number | null | undefined)[] = new Array(records.length)
  const sortTime = new Float64Array(records.length)
  for (const i of measured) {
    when[i] = records[i].capturedAt
    sortTime[i] = when[i] ?? 0
  }
  const order = measured.slice().sort((a, b) =>
    sortTime[a] - sortTime[b] || naturalCompare(records[a].relPath ?? '', records[b].relPath ?? '') || a - b)
  const groups: string[][] = []
  const members: number[][] = []
  for (let k = 0; k < order.length; k++) {
    const cur = order[k]
    let joins = false
    if (k > 0 && cull.duplicates.on) {
      const prev = order[k - 1]
      const ta = when[prev]
      const tb = when[cur]
      const close = ta == null || tb == null || Math.abs(tb - ta) <= dupLevel.window
      joins = close && hamming(r.metricsOf[prev].hash, r.metricsOf[cur].hash) <= dupLevel.bits
    }
    if (!joins) { groups.push([]); members.push([]) }
    groups[groups.length - 1].push(r.ids[cur])
    members[members.length - 1].push(cur)
    chain[cur] = groups.length - 1
  }
  return { groups, members }
}

/** The best of each chain: a clean photo before one that is not, then the higher score. */
function markBest(members: readonly number[][], clean: (i: number) => boolean, score: Float64Array, isBest: Uint8Array): void {
  for (const list of members) {
    let best = list[0]
    for (let k = 1; k < list.length; k++) {
      const c = list[k]
      const cc = clean(c)
      const bc = clean(best)
      if ((cc && !bc) || (cc === bc && score[c] > score[best])) best = c
    }
    isBest[best] = 1
  }
}

function select(cull: CullSettings, measured: readonly number[], clean: (i: number) => boolean, score: Float64Array,
  isBest: Uint8Array, aiSelected: Uint8Array): void {
  if (cull.mode === 'auto') {
    const count = cullTarget(cull.target) || Math.floor((AUTO_SHARE_TENTHS * measured.length + 5) / 10)
    const tier = (i: number) => (clean(i) ? (isBest[i] ? 0 : 1) : 2)
    const ranked = measured.slice().sort((a, b) => tier(a) - tier(b) || score[b] - score[a] || a - b)
    for (let r = 0; r < ranked.length && r < count; r++) aiSelected[ranked[r]] = 1
  } else {
    for (const i of measured) if (isBest[i] && clean(i) && score[i] >= MIN_SCORE) aiSelected[i] = 1
  }
}

/** Highlight threshold: the lowest score of the top share of the selection, never below the floor. */
function markHighlights(measured: readonly number[], score: Float64Array, aiSelected: Uint8Array, aiHighlight: Uint8Array): void {
  const picked: number[] = []
  for (const i of measured) if (aiSelected[i]) picked.push(score[i])
  picked.sort((a, b) => b - a)
  const pct = Math.round(HIGHLIGHT_TOP * 100)
  const top = picked.length ? picked[Math.floor((picked.length * pct + 99) / 100) - 1] : 1
  const threshold = Math.max(top, HIGHLIGHT_FLOOR)
  for (const i of measured) if (aiSelected[i] && score[i] >= threshold) aiHighlight[i] = 1
}

export function measure(photos: readonly Photo[], options: MeasureOptions = {}): Measured {
  const cull = normalizeCull(options.cull)
  const keys = usableKeys(options.keyFaces)
  const blurLevel = BLUR_LEVELS[cull.blur.level] ?? BLUR_LEVELS[1]
  const n = photos.length
  // Made when first asked for: the counts alone (the cull dialog's preview) need no index.
  let index = options.index
  const r = readPhotos(photos)
  const { records, hasMetrics, warning, measured } = r
  const score = new Float64Array(n)
  const blurry = new Uint8Array(n)
  const eyesClosed = new Uint8Array(n)
  const faces = new Int32Array(n)
  const sharpRel = new Float64Array(n).fill(NaN)
  const chain = new Int32Array(n).fill(-1)
  const isBest = new Uint8Array(n)
  const aiSelected = new Uint8Array(n)
  const aiHighlight = new Uint8Array(n)

  for (const i of measured) {
    if (warning[i] != null) continue // an error: nothing more is judged
    const m = r.metricsOf[i]
    const rel = r.widestSharp[i] > 0 ? r.widestSharp[i] / r.faceRef : m.sharpness / r.photoRef
    sharpRel[i] = rel
    const isBlurry = !!cull.blur.on && (rel < blurLevel.rel || m.sharpness < blurLevel.abs)
    const list = r.faceLists[i]
    const { anyClosed, part } = faceJudgement(list, keys)
    const closed = !!cull.eyes && anyClosed
    const warn = exposureIssue(m)
    faces[i] = list ? list.length : 0
    blurry[i] = isBlurry ? 1 : 0
    eyesClosed[i] = closed ? 1 : 0
    warning[i] = warn
    score[i] = photoScore(rel, m, part, isBlurry, closed, warn != null)
  }
  const clean = (i: number) => !blurry[i] && !eyesClosed[i]
  const { groups, members } = chainDuplicates(r, cull, chain)
  markBest(members, clean, score, isBest)
  select(cull, measured, clean, score, isBest, aiSelected)
  if (cull.highlights) markHighlights(measured, score, aiSelected, aiHighlight)

  return {
    records, cull, hasMetrics, score, blurry, eyesClosed, warning, faces, sharpRel,
    chain, isBest, aiSelected, aiHighlight, groups,
    get index() { return (index ??= photoIndex(records)) },
  }
}

const NO_MARK: UserMark = Object.freeze({})

/** Marks per block of `MarkBlocks`. */
export const MARK_BLOCK = 128

/**
 * The user's marks in album order, cut in blocks of MARK_BLOCK photos (the last one shorter).
 * A block that is the very list of the previous classification holds the same marks, so that a
 * mark re-reads one block and not the album.
 */
export type MarkBlocks = readonly (readonly (UserMark | null | undefined)[])[]

/** The blocks of marks that `read(i)` gives for photos 0 to n - 1. */
export function markBlocks(n: number, read: (i: number) => UserMark | null | undefined): (UserMark | null | undefined)[][] {
  const blocks: (UserMark | null | undefined)[][] = []
  for (let start = 0; start < n; start += MARK_BLOCK) blocks.push(markBlock(start, Math.min(n, start + MARK_BLOCK), read))
  return blocks
}

/** One block: the marks of photos start to end - 1. */
export function markBlock(start: number, end: number, read: (i: number) => UserMark | null | undefined): (UserMark | null | undefined)[] {
  const block: (UserMark | null | undefined)[] = new Array(end - start)
  for (let i = start; i < end; i++) block[i - start] = read(i)
  return block
}

// What a photo adds to the counts that follow its mark.
const COUNTS_SELECTED = 1
const COUNTS_HIGHLIGHT = 2

/** One photo's verdict as its mark makes it, built when first read; shared while the mark stays. */
interface Cell {
  mark: UserMark
  /** What the photo added to `selected` and `highlights` under this mark, as it was then. */
  counted: number
  verdict?: PhotoVerdict
}

interface FinalizeMemo {
  measured: Measured
  useMine: boolean
  marks: MarkBlocks
  cells: Cell[]
  counts: Counts
}

// What each classification was built from, so that the next one after a mark
// can keep the verdicts of every photo whose mark did not change.
const memos = new WeakMap<Classification, FinalizeMemo>()

/** The final selection of photo i under mark u (the verdict's `selected`). */
function isSelected(m: Measured, i: number, u: UserMark): boolean {
  return u.pick === 1 ? true : u.pick === -1 ? false : m.aiSelected[i] === 1
}

/** Whether photo i, selected or not as given, is a highlight under mark u (the verdict's `highlight`). */
function isHighlight(m: Measured, i: number, u: UserMark, selected: boolean): boolean {
  return selected && (m.aiHighlight[i] === 1 || (u.rating ?? 0) >= 5)
}

function verdictOf(m: Measured, i: number, u: UserMark): PhotoVerdict {
  const cull = m.cull
  const aiSelected = m.aiSelected[i] === 1
  const aiHighlight = m.aiHighlight[i] === 1
  const blurry = m.blurry[i] === 1
  const eyesClosed = m.eyesClosed[i] === 1
  const isBest = m.isBest[i] === 1
  const pick = u.pick ?? 0
  const selected = isSelected(m, i, u)
  const highlight = isHighlight(m, i, u, selected)
  const mark = m.hasMetrics[i] ? cull.marks[category(eyesClosed, blurry, !isBest, selected, highlight)] : undefined
  const aiRating = mark?.stars ?? 0
  const aiColor = mark?.color ?? null
  const rating = u.rating ?? aiRating
  const color = u.color != null ? (u.color === '' ? null : u.color) : aiColor
  const warning = m.warning[i]
  const score = m.score[i]
  const faces = m.faces[i]
  // Three fixed shapes: fields that only some photos have are absent on the others.
  if (!m.hasMetrics[i]) {
    return { score, blurry, eyesClosed, warning, faces, aiHighlight, pick, selected, highlight, aiRating, aiColor, rating, color }
  }
  const g = m.groups[m.chain[i]]
  const groupId = g[0]
  const groupSize = g.length
  const duplicate = !isBest
  return Number.isNaN(m.sharpRel[i])
    ? { score, blurry, eyesClosed, warning, faces, groupId, groupSize, isBest, duplicate, aiSelected,
        aiHighlight, pick, selected, highlight, aiRating, aiColor, rating, color }
    : { score, blurry, eyesClosed, warning, faces, sharpRel: m.sharpRel[i], groupId, groupSize, isBest, duplicate, aiSelected,
        aiHighlight, pick, selected, highlight, aiRating, aiColor, rating, color }
}

function cellOf(m: Measured, i: number, u: UserMark | null | undefined): Cell {
  const mark = u ?? NO_MARK
  const selected = isSelected(m, i, mark)
  const highlight = isHighlight(m, i, mark, selected)
  return { mark, counted: (selected ? COUNTS_SELECTED : 0) | (highlight ? COUNTS_HIGHLIGHT : 0) }
}

function addCounted(counts: Counts, counted: number, sign: 1 | -1): void {
  if (counted & COUNTS_SELECTED) counts.selected += sign
  if (counted & COUNTS_HIGHLIGHT) counts.highlights += sign
}

/** The counts that the measures alone decide. */
function measuredCounts(m: Measured): Counts {
  const counts = emptyCounts()
  const n = m.records.length
  counts.all = n
  for (let i = 0; i < n; i++) {
    if (m.blurry[i]) counts.blurry++
    if (m.eyesClosed[i]) counts.eyes++
    if (m.hasMetrics[i] && !m.isBest[i]) counts.duplicates++
    if (m.warning[i]) counts.warnings++
  }
  return counts
}

/**
 * The verdicts: the measured decisions with the user's marks laid over them.
 * Each verdict is built when it is first read (the counts need none of them); given the
 * previous classification of the same measures, only the blocks of marks that are new lists are
 * looked at, and a photo that still has the same frozen mark keeps its verdict instead of a new
 * one; verdicts are shared this way and must not be changed. `marks` are the photos' marks (the
 * store reads them through the photos' reactive proxies, a block at a time, so that a new mark
 * re-runs this alone); they are not read when `useMine` is off.
 */
export function finalize(
  m: Measured, useMine = true, previous?: Classification,
  marks: MarkBlocks = useMine ? markBlocks(m.records.length, (i) => m.records[i].user) : [],
): Classification {
  const n = m.records.length
  const memo = previous ? memos.get(previous) : undefined
  const prior = memo && memo.measured === m && memo.useMine === useMine ? memo : undefined
  const blocks = useMine ? marks : []
  let cells: Cell[]
  let counts: Counts
  if (prior) {
    cells = prior.cells.slice()
    counts = { ...prior.counts }
    for (let b = 0; b < blocks.length; b++) {
      const block = blocks[b]
      const before = prior.marks[b]
      if (block === before) continue
      for (let k = 0; k < block.length; k++) {
        const u = block[k]
        // Only a frozen mark is sure to be unchanged when it is the same object.
        if (before !== undefined && before[k] === u && (u == null || Object.isFrozen(u))) continue
        const i = b * MARK_BLOCK + k
        addCounted(counts, cells[i].counted, -1)
        cells[i] = cellOf(m, i, u)
        addCounted(counts, cells[i].counted, 1)
      }
    }
  } else {
    cells = new Array(n)
    counts = measuredCounts(m)
    for (let i = 0; i < n; i++) {
      const cell = cellOf(m, i, useMine ? blocks[Math.floor(i / MARK_BLOCK)][i % MARK_BLOCK] : null)
      cells[i] = cell
      addCounted(counts, cell.counted, 1)
    }
  }
  const result: Classification = { byId: new VerdictMap(m, cells), groups: m.groups, counts, cull: m.cull }
  memos.set(result, { measured: m, useMine, marks: blocks, cells, counts })
  return result
}

export function classify(photos: readonly Photo[], options: ClassifyOptions = {}): Classification {
  return finalize(measure(photos, options), options.useMine ?? true)
}

/**
 * The verdicts by photo id. Shares the id index of the measures, which only
 * changes with the photos, so that a mark does not rebuild a map of thousands of keys.
 */
class VerdictMap implements ReadonlyMap<string, PhotoVerdict> {
  constructor(private readonly m: Measured, private readonly cells: readonly Cell[]) {}

  private get index(): ReadonlyMap<string, number> { return this.m.index }

  private at(i: number): PhotoVerdict {
    const c = this.cells[i]
    return (c.verdict ??= verdictOf(this.m, i, c.mark))
  }
  get size(): number { return this.index.size }
  get(id: string): PhotoVerdict | undefined {
    const i = this.index.get(id)
    return i === undefined ? undefined : this.at(i)
  }
  has(id: string): boolean { return this.index.has(id) }
  *entries(): MapIterator<[string, PhotoVerdict]> {
    for (const [id, i] of this.index) yield [id, this.at(i)]
  }
  keys(): MapIterator<string> { return this.index.keys() }
  *values(): MapIterator<PhotoVerdict> {
    for (const i of this.index.values()) yield this.at(i)
  }
  forEach(fn: (v: PhotoVerdict, id: string, map: ReadonlyMap<string, PhotoVerdict>) => void, self?: unknown): void {
    for (const [id, i] of this.index) fn.call(self, this.at(i), id, this)
  }
  [Symbol.iterator](): MapIterator<[string, PhotoVerdict]> { return this.entries() }
}
