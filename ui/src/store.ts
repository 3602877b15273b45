import { computed, markRaw, reactive, shallowRef, toRaw, watch, type ComputedRef } from 'vue'
import type { Album, AlbumSummary, Edit, Face, Photo, Preset, UserMark } from './types'
import { MARK_BLOCK, finalize, markBlock, matches, measure, photoIndex, type Classification } from './cull/classify'
import { cullSummary, defaultCull, type CullSettings } from './cull/settings'
import type { Person } from './people/cluster'
import { peopleGrouping, type ClusterWorker } from './people/grouping'
import { isSamePerson, loadKeyFaces as readKeyFaces, saveKeyFaces as writeKeyFaces, toggledKeyFaces } from './people/keys'
import { BUILTIN_PRESETS } from './edit/model'
import { naturalCompare } from './util/natural'
import { browserStorage, readJson, writeJson, type StorageLike } from './util/storage'
import { isRecord } from './util/copy'
import { api as nativeApi } from './native/client'

/** The typed command client; tests pass a stand-in. */
export type Api = typeof nativeApi

export const PREFS_KEY = 'quillarix:prefs'

export type SortKey = 'date' | 'name' | 'score' | 'sharp'
export type Theme = 'dark' | 'light' | 'system'
export type View = 'grid' | 'compare' | 'loupe' | 'edit'
export type Modal = 'cull' | 'export' | 'shortcuts' | 'settings'
export type ToastKind = 'info' | 'warn' | 'error'

export const SORTS: readonly SortKey[] = ['date', 'name', 'score', 'sharp']
export const THEMES: readonly Theme[] = ['dark', 'light', 'system']
export const CARD_MIN = 160
export const CARD_MAX = 420
export const CARD_STEP = 10

export interface Prefs {
  sort: SortKey
  sortDesc: boolean
  cardSize: number
  useMine: boolean
  stack: boolean
  faceAnalysis: boolean
  precise: boolean
  theme: Theme
  showNames: boolean
  userName: string
}

export const PREF_KEYS: readonly (keyof Prefs)[] = [
  'sort', 'sortDesc', 'cardSize', 'useMine', 'stack', 'faceAnalysis', 'precise', 'theme', 'showNames', 'userName',
]

export interface Toast {
  id: string
  text: string
  kind: ToastKind
}

export interface AnalysisState {
  running: boolean
  phase: '' | 'images' | 'faces'
  done: number
  total: number
}

export interface State extends Prefs {
  version: string
  screen: 'home' | 'album'
  albums: AlbumSummary[]
  album: Album | null
  loadingAlbum: boolean
  view: View
  filter: string
  person: string | null
  search: string
  cull: CullSettings
  activeId: string | null
  marked: Set<string>
  expanded: Set<string>
  spray: boolean
  analysis: AnalysisState
  keyFaces: number[][]
  toasts: Toast[]
  session: unknown
  authReady: boolean
  presets: Preset[]
  clipboard: Edit | null
  editing: boolean
  modal: Modal | null
}

/** The stored preferences as an object; absent or unreadable counts as empty. */
export function loadPrefs(storage: StorageLike | undefined): Record<string, unknown> {
  const v = readJson(storage, PREFS_KEY)
  return isRecord(v) ? v : {}
}

function bool(v: unknown, dflt: boolean): boolean {
  return typeof v === 'boolean' ? v : dflt
}

function oneOf<T extends string>(v: unknown, allowed: readonly T[], dflt: T): T {
  return allowed.includes(v as T) ? (v as T) : dflt
}

/** Card size from storage, kept on the slider's range and steps; empty or zero is the default. */
export function cardSizeOf(v: unknown): number {
  if (typeof v !== 'number' || !Number.isFinite(v) || v === 0) return 240
  const c = Math.min(Math.max(v, CARD_MIN), CARD_MAX)
  return Math.round(c / CARD_STEP) * CARD_STEP
}

/** The preferences the store starts with: stored values where valid, else the defaults. */
export function prefsFrom(stored: Record<string, unknown>): Prefs {
  return {
    sort: oneOf(stored.sort, SORTS, 'date'),
    sortDesc: bool(stored.sortDesc, false),
    cardSize: cardSizeOf(stored.cardSize),
    useMine: bool(stored.useMine, true),
    stack: bool(stored.stack, true),
    faceAnalysis: bool(stored.faceAnalysis, true),
    precise: bool(stored.precise, true),
    theme: oneOf(stored.theme, THEMES, 'dark'),
    showNames: bool(stored.showNames, true),
    userName: typeof stored.userName === 'string' ? stored.userName : '',
  }
}

function pickPrefs(s: Prefs): Prefs {
  const out = {} as Record<string, unknown>
  for (const k of PREF_KEYS) out[k] = s[k]
  return out as unknown as Prefs
}

/** A photo with the fields the grid sorts and searches on. */
export interface ListEntry {
  photo: Photo
  id: string
  name: string
  relPath: string
  date: number
  sharp: number
}

/** `shown`: the record the screens get for the photo (the store's reactive one), read from `p`. */
export function listEntry(p: Photo, shown: Photo = p): ListEntry {
  return {
    photo: shown,
    id: p.id,
    name: (p.name ?? '').toLowerCase(),
    relPath: p.relPath ?? '',
    date: p.capturedAt ?? p.mtime ?? 0,
    sharp: p.metrics?.sharpness ?? 0,
  }
}

export interface VisibleInput {
  ai: Classification
  people: readonly Person[]
  filter: string
  person: string | null
  search: string
  stack: boolean
  expanded: ReadonlySet<string>
  sort: string
  sortDesc: boolean
}

function sortValue(sort: string, e: ListEntry, scoreOf: (id: string) => number | undefined): number | string {
  switch (sort) {
    case 'name': return e.name
    case 'score': return scoreOf(e.id) ?? 0
    case 'sharp': return e.sharp
    default: return e.date
  }
}

/** The grid's order: by the sort value, ties by natural relPath, everything reversed for a descending sort. */
export function sortEntries(
  entries: readonly ListEntry[], sort: string, sortDesc: boolean, scoreOf: (id: string) => number | undefined,
): ListEntry[] {
  const keyed = entries.map((e) => ({ e, key: sortValue(sort, e, scoreOf) }))
  const dir = sortDesc ? -1 : 1
  keyed.sort((a, b) => {
    const c = a.key < b.key ? -1 : a.key > b.key ? 1 : naturalCompare(a.e.relPath, b.e.relPath)
    return c * dir
  })
  return keyed.map((k) => k.e)
}

/** The photos the grid shows, in order: filter, search, person, stacking, sort, then open stacks regrouped. */
export function visibleList(o: VisibleInput & { photos: readonly Photo[] }): Photo[] {
  const sorted = sortEntries(o.photos.map((p) => listEntry(p)), o.sort, o.sortDesc, (id) => o.ai.byId.get(id)?.score)
  return visibleEntries({ ...o, sorted })
}

/** `visibleList` over entries already in sort order, which a mark never changes. */
export function visibleEntries(o: Omit<VisibleInput, 'sort' | 'sortDesc'> & { sorted: readonly ListEntry[] }): Photo[] {
  const { ai } = o
  const query = o.search.trim().toLowerCase()
  const person = o.person != null ? o.people.find((p) => p.id === o.person) : undefined
  const stacking = o.stack && o.filter !== 'duplicates' && o.filter !== 'warnings' && query === ''

  const kept: ListEntry[] = []
  for (const e of o.sorted) {
    // The name first: a search letter then looks up the verdicts of the matching photos only.
    if (query && !e.name.includes(query)) continue
    const v = ai.byId.get(e.id)
    if (!v || !matches(o.filter, v)) continue
    if (person && !person.photos.has(e.id)) continue
    if (stacking && v.duplicate && !o.expanded.has(v.groupId as string)) continue
    kept.push(e)
  }
  if (!stacking || o.expanded.size === 0) return kept.map((e) => e.photo)

  // An open stack is shown together: its best photo, then the other members in capture order.
  const chainOf = new Map<string, string[]>()
  for (const g of ai.groups) if (o.expanded.has(g[0])) chainOf.set(g[0], g)
  const inList = new Map(kept.map((e) => [e.id, e.photo]))
  const placed = new Set<string>()
  const out: Photo[] = []
  const place = (id: string, p: Photo) => { placed.add(id); out.push(p) }
  for (const e of kept) {
    if (placed.has(e.id)) continue
    const v = ai.byId.get(e.id)
    const chain = v?.groupId != null ? chainOf.get(v.groupId) : undefined
    if (!chain) { place(e.id, e.photo); continue }
    if (!v?.isBest) continue
    place(e.id, e.photo)
    for (const id of chain) {
      const m = inList.get(id)
      if (m && !placed.has(id)) place(id, m)
    }
  }
  for (const e of kept) if (!placed.has(e.id)) out.push(e.photo)
  return out
}

export interface StoreDeps {
  /** Local storage; defaults to the browser view's. Pass undefined for none. */
  storage?: StorageLike
  /** The command client; defaults to the shell's bridge. */
  api?: Api
  /** The worker that groups a large album's faces; defaults to the page's own. */
  spawnGrouping?: () => ClusterWorker | null
}

export interface Store {
  state: State
  api: Api
  /** The local storage the store was made with, for the actions that keep settings there. */
  storage: StorageLike | undefined
  /**
   * Album-change counter: raised whenever the open album changes or an analysis
   * run starts, so that work begun earlier can tell it is stale and write nothing.
   */
  session: number
  photos: ComputedRef<Photo[]>
  photoById: ComputedRef<ReadonlyMap<string, Photo>>
  ai: ComputedRef<Classification>
  people: ComputedRef<Person[]>
  /** A large album's people are still being grouped: `people` is not yet theirs. */
  groupingPeople: ComputedRef<boolean>
  visible: ComputedRef<Photo[]>
  active: ComputedRef<Photo | null>
  finalSelection: ComputedRef<Photo[]>
  cullLabel: ComputedRef<string>
  allPresets: ComputedRef<Preset[]>
  toast(text: string, kind?: ToastKind, ms?: number): void
  setAlbum(album: Album | null): void
  setFaces(photo: Photo, faces: Face[] | null): void
  replaceUser(photo: Photo, user: UserMark): void
  /** Takes the native side's fields of an analysed photo; what the page owns stays. */
  mergeAnalyzed(photo: Photo, from: Photo): void
  setKeyFaces(keys: number[][]): void
  loadKeyFaces(albumId: string): number[][]
  saveKeyFaces(): void
  toggleKeyFace(person: Pick<Person, 'centroid'>): void
  isKeyPerson(person: Pick<Person, 'centroid'>): boolean
}

let toastSeq = 0

/** Photo id -> the photo's reactive record, made when asked for; the last photo wins when an id repeats. */
class ShownById implements ReadonlyMap<string, Photo> {
  private readonly index = new Map<string, Photo>()
  constructor(photos: readonly Photo[]) {
    for (const p of photos) this.index.set(p.id, p)
  }

  get size(): number { return this.index.size }
  get(id: string): Photo | undefined {
    const p = this.index.get(id)
    return p === undefined ? undefined : (reactive(p) as Photo)
  }
  has(id: string): boolean { return this.index.has(id) }
  *entries(): MapIterator<[string, Photo]> {
    for (const [id, p] of this.index) yield [id, reactive(p) as Photo]
  }
  keys(): MapIterator<string> { return this.index.keys() }
  *values(): MapIterator<Photo> {
    for (const p of this.index.values()) yield reactive(p) as Photo
  }
  forEach(fn: (v: Photo, id: string, map: ReadonlyMap<string, Photo>) => void, self?: unknown): void {
    for (const [id, p] of this.index) fn.call(self, reactive(p) as Photo, id, this)
  }
  [Symbol.iterator](): MapIterator<[string, Photo]> { return this.entries() }
}

/**
 * A photo's faces, metrics and mark are replaced whole, never changed in place.
 * Kept frozen and out of Vue's deep reactivity: the derived values then read
 * plain objects, and a change in place fails loudly instead of going unseen.
 */
function wholeRecord<T>(v: T): T {
  if (v == null || typeof v !== 'object') return v
  // The faces themselves are frozen, not their descriptor and landmark lists: freezing a list of
  // numbers rewrites every element (15,000 lists of 128 in a large album), and nothing changes
  // those lists in place.
  if (Array.isArray(v)) for (const f of v as unknown[]) if (f != null && typeof f === 'object') Object.freeze(f)
  return markRaw(Object.freeze(v))
}

// Fields of an analysed photo that the page owns: marks, face results and edits made meanwhile.
// A mask the page has is kept too: the page never clears one, and the event photo may predate it.
const PAGE_OWNED = new Set(['user', 'faces', 'edit', 'editedThumb'])
// The grid filters whose verdict follows the user's marks.
const MARKED_FILTERS = new Set(['selected', 'highlights'])
const WHOLE = new Set(['faces', 'metrics', 'user'])

export function createStore(deps: StoreDeps = {}): Store {
  const storage = 'storage' in deps ? deps.storage : browserStorage()
  const prefs = prefsFrom(loadPrefs(storage))
  const client = deps.api ?? nativeApi

  const state = reactive<State>({
    version: '',
    screen: 'home',
    albums: [],
    album: null,
    loadingAlbum: false,
    view: 'grid',
    filter: 'all',
    person: null,
    search: '',
    sort: prefs.sort,
    sortDesc: prefs.sortDesc,
    cardSize: prefs.cardSize,
    cull: defaultCull(),
    useMine: prefs.useMine,
    stack: prefs.stack,
    faceAnalysis: prefs.faceAnalysis,
    precise: prefs.precise,
    theme: prefs.theme,
    showNames: prefs.showNames,
    userName: prefs.userName,
    activeId: null,
    marked: new Set(),
    expanded: new Set(),
    spray: false,
    analysis: { running: false, phase: '', done: 0, total: 0 },
    keyFaces: markRaw([]),
    toasts: [],
    session: null,
    authReady: false,
    presets: [],
    clipboard: null,
    editing: false,
    modal: null,
  }) as State

  watch(() => pickPrefs(state), (p) => writeJson(storage, PREFS_KEY, p), { flush: 'sync' })

  const photos = computed(() => state.album?.photos ?? [])
  // The values computed over the whole album read the photos as plain records: read through Vue's
  // proxies, every field of 5,000 photos would be tracked on its own, on every recomputation. They
  // follow what the store's actions change (`photosChanged`) and, in `ai`, each photo's mark,
  // which is read through its proxy: a mark may be set on the record itself.
  const photosChanged = shallowRef(0)
  const plainPhotos = (): Photo[] => {
    void photosChanged.value
    const list = state.album?.photos
    if (!list) return []
    void list.length
    return toRaw(list)
  }
  const shown = (p: Photo) => reactive(p) as Photo
  const photoById = computed<ReadonlyMap<string, Photo>>(() => new ShownById(plainPhotos()))
  // The classification in two stages: what the measures decide, and the marks
  // laid over it, so that a mark re-runs only the second.
  const index = computed(() => photoIndex(plainPhotos()))
  const measured = computed(() => measure(plainPhotos(), {
    cull: state.cull, keyFaces: toRaw(state.keyFaces), index: index.value,
  }))
  // The photos' reactive records, looked up once per change of the list rather than on every mark.
  const shownList = computed(() => plainPhotos().map(shown))
  // The marks, read through the photos' proxies a block at a time: a new mark re-reads its own
  // block only. A mark that is not frozen may be changed in place: its fields are read too.
  const marks = computed(() => {
    const list = shownList.value
    const blocks = []
    for (let start = 0; start < list.length; start += MARK_BLOCK) {
      const end = Math.min(list.length, start + MARK_BLOCK)
      blocks.push(computed(() => markBlock(start, end, (i) => {
        const u = list[i].user
        if (u != null && !Object.isFrozen(u)) void [u.rating, u.pick, u.color]
        return u
      })))
    }
    return blocks
  })
  const ai = computed<Classification>((previous) => {
    const m = measured.value
    const blocks = state.useMine ? marks.value.map((b) => b.value) : []
    return finalize(m, state.useMine, previous, blocks)
  })
  // A person's sample photo is shown (its thumbnail, cropped): the screens get its reactive record.
  const grouping = peopleGrouping(deps.spawnGrouping)
  const people = computed(() => grouping.of(plainPhotos(), photosChanged.value)
    .map((p) => ({ ...p, sample: { ...p.sample, photo: shown(p.sample.photo) } })))
  // Follows the people: their answer is what ends the wait.
  const groupingPeople = computed(() => { void people.value; return grouping.waiting() })
  // What the grid sorts and searches on, read once per change of those fields
  // rather than on every mark.
  const listed = computed(() => {
    const list = shownList.value
    return plainPhotos().map((p, i) => listEntry(p, list[i]))
  })
  // Scores come from the measures alone, so the sorted order survives a mark.
  const sorted = computed(() => {
    const m = measured.value
    return sortEntries(listed.value, state.sort, state.sortDesc, (id) => {
      const i = m.index.get(id)
      return i === undefined ? undefined : m.score[i]
    })
  })
  // Which photos the grid keeps depends on a mark only under the filters of the final choice: for
  // every other filter the measures' verdicts decide alike, and a mark leaves the list as it is.
  // With the user's marks not in use, the final choice is already the marks-free one.
  const unmarked = computed(() => (state.useMine ? finalize(measured.value, false) : ai.value))
  // The people are read only for a person's filter: clustering the faces is not on the way to
  // an album's first cards.
  const visible = computed(() => visibleEntries({
    sorted: sorted.value,
    ai: MARKED_FILTERS.has(state.filter) ? ai.value : unmarked.value,
    people: state.person != null ? people.value : [],
    filter: state.filter,
    person: state.person,
    search: state.search,
    stack: state.stack,
    expanded: state.expanded,
  }))
  const active = computed(() => (state.activeId != null ? photoById.value.get(state.activeId) ?? null : null))
  const finalSelection = computed(() => {
    const { byId } = ai.value
    return listed.value.filter((e) => byId.get(e.id)?.selected).map((e) => e.photo)
  })
  const cullLabel = computed(() => cullSummary(state.cull))
  const allPresets = computed(() => [...BUILTIN_PRESETS, ...state.presets])

  function toast(text: string, kind: ToastKind = 'info', ms = 3200): void {
    const id = Math.random().toString(36).slice(2) + (++toastSeq).toString(36)
    state.toasts.push({ id, text, kind })
    setTimeout(() => { state.toasts = state.toasts.filter((t) => t.id !== id) }, ms)
  }

  function setAlbum(album: Album | null): void {
    if (album) {
      for (const p of album.photos) {
        p.faces = wholeRecord(p.faces)
        p.metrics = wholeRecord(p.metrics)
        p.user = wholeRecord(p.user)
      }
    }
    state.album = album
  }

  function setFaces(photo: Photo, faces: Face[] | null): void {
    photo.faces = wholeRecord(faces)
    photosChanged.value++
  }

  function replaceUser(photo: Photo, user: UserMark): void {
    photo.user = wholeRecord({ rating: user.rating ?? null, pick: user.pick ?? null, color: user.color ?? null })
  }

  function mergeAnalyzed(photo: Photo, from: Photo): void {
    const target = photo as unknown as Record<string, unknown>
    // Most fields come back unchanged: compared on the plain record, only the changed ones
    // go through the reactive set.
    const raw = toRaw(photo) as unknown as Record<string, unknown>
    const keepMask = !!raw.mask
    let changed = false
    for (const k in from) {
      const v = (from as unknown as Record<string, unknown>)[k]
      if (raw[k] === v || PAGE_OWNED.has(k) || (k === 'mask' && keepMask)) continue
      target[k] = WHOLE.has(k) ? wholeRecord(v) : v
      changed = true
    }
    if (changed) photosChanged.value++
  }

  function setKeyFaces(keys: number[][]): void {
    state.keyFaces = markRaw(keys)
  }

  function saveKeyFaces(): void {
    if (state.album) writeKeyFaces(state.album.id, toRaw(state.keyFaces), storage)
  }

  return {
    state, api: client, storage, session: 0,
    photos, photoById, ai, people, groupingPeople, visible, active, finalSelection, cullLabel, allPresets,
    toast,
    setAlbum,
    setFaces,
    replaceUser,
    mergeAnalyzed,
    setKeyFaces,
    loadKeyFaces: (albumId) => readKeyFaces(albumId, storage),
    saveKeyFaces,
    toggleKeyFace(person) {
      setKeyFaces(toggledKeyFaces(toRaw(state.keyFaces), person.centroid))
      saveKeyFaces()
    },
    isKeyPerson: (person) => toRaw(state.keyFaces).some((k) => isSamePerson(k, person.centroid)),
  }
}

let instance: Store | undefined

/** The page's one store, made on first use. */
export function useStore(): Store {
  return (instance ??= createStore())
}
