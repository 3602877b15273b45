import { computed, markRaw, reactive, toRaw, watch, type ComputedRef } from 'vue'
import type { Album, AlbumSummary, Edit, Face, Photo, Preset } from './types'
import { classify, matches, type Classification } from './cull/classify'
import { cullSummary, defaultCull, type CullSettings } from './cull/settings'
import { clusterFaces, type Person } from './people/cluster'
import { isSamePerson, loadKeyFaces as readKeyFaces, saveKeyFaces as writeKeyFaces, toggledKeyFaces } from './people/keys'
import { BUILTIN_PRESETS } from './edit/model'
import { naturalCompare } from './util/natural'
import { browserStorage, readJson, writeJson, type StorageLike } from './util/storage'
import { isRecord } from './util/copy'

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

export interface VisibleInput {
  photos: readonly Photo[]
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

function sortValue(sort: string, p: Photo, ai: Classification): number | string {
  switch (sort) {
    case 'name': return (p.name ?? '').toLowerCase()
    case 'score': return ai.byId.get(p.id)?.score ?? 0
    case 'sharp': return p.metrics?.sharpness ?? 0
    default: return p.capturedAt ?? p.mtime ?? 0
  }
}

/** The photos the grid shows, in order: filter, search, person, stacking, sort, then open stacks regrouped. */
export function visibleList(o: VisibleInput): Photo[] {
  const { ai } = o
  const query = o.search.trim().toLowerCase()
  const person = o.person != null ? o.people.find((p) => p.id === o.person) : undefined
  const stacking = o.stack && o.filter !== 'duplicates' && o.filter !== 'warnings' && query === ''

  const kept: { photo: Photo; key: number | string }[] = []
  for (const p of o.photos) {
    const v = ai.byId.get(p.id)
    if (!v || !matches(o.filter, v)) continue
    if (query && !(p.name ?? '').toLowerCase().includes(query)) continue
    if (person && !person.photos.has(p.id)) continue
    if (stacking && v.duplicate && !o.expanded.has(v.groupId as string)) continue
    kept.push({ photo: p, key: sortValue(o.sort, p, ai) })
  }
  const dir = o.sortDesc ? -1 : 1
  kept.sort((a, b) => {
    const c = a.key < b.key ? -1 : a.key > b.key ? 1 : naturalCompare(a.photo.relPath ?? '', b.photo.relPath ?? '')
    return c * dir
  })
  const sorted = kept.map((k) => k.photo)
  if (!stacking || o.expanded.size === 0) return sorted

  // An open stack is shown together: its best photo, then the other members in capture order.
  const chainOf = new Map<string, string[]>()
  for (const g of ai.groups) if (o.expanded.has(g[0])) chainOf.set(g[0], g)
  const listed = new Map(sorted.map((p) => [p.id, p]))
  const placed = new Set<string>()
  const out: Photo[] = []
  const place = (p: Photo) => { placed.add(p.id); out.push(p) }
  for (const p of sorted) {
    if (placed.has(p.id)) continue
    const v = ai.byId.get(p.id)
    const chain = v?.groupId != null ? chainOf.get(v.groupId) : undefined
    if (!chain) { place(p); continue }
    if (!v?.isBest) continue
    place(p)
    for (const id of chain) {
      const m = listed.get(id)
      if (m && !placed.has(id)) place(m)
    }
  }
  for (const p of sorted) if (!placed.has(p.id)) out.push(p)
  return out
}

export interface StoreDeps {
  /** Local storage; defaults to the browser view's. Pass undefined for none. */
  storage?: StorageLike
}

export interface Store {
  state: State
  photos: ComputedRef<Photo[]>
  photoById: ComputedRef<Map<string, Photo>>
  ai: ComputedRef<Classification>
  people: ComputedRef<Person[]>
  visible: ComputedRef<Photo[]>
  active: ComputedRef<Photo | null>
  finalSelection: ComputedRef<Photo[]>
  cullLabel: ComputedRef<string>
  allPresets: ComputedRef<Preset[]>
  toast(text: string, kind?: ToastKind, ms?: number): void
  setAlbum(album: Album | null): void
  setFaces(photo: Photo, faces: Face[] | null): void
  setKeyFaces(keys: number[][]): void
  loadKeyFaces(albumId: string): number[][]
  saveKeyFaces(): void
  toggleKeyFace(person: Pick<Person, 'centroid'>): void
  isKeyPerson(person: Pick<Person, 'centroid'>): boolean
}

let toastSeq = 0

export function createStore(deps: StoreDeps = {}): Store {
  const storage = 'storage' in deps ? deps.storage : browserStorage()
  const prefs = prefsFrom(loadPrefs(storage))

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
  const photoById = computed(() => new Map(photos.value.map((p) => [p.id, p])))
  // Face lists and key faces are replaced whole, never changed in place, so
  // they are kept raw: the distance loops then read plain arrays.
  const ai = computed(() => classify(photos.value, {
    cull: state.cull,
    useMine: state.useMine,
    keyFaces: toRaw(state.keyFaces),
  }))
  const people = computed(() => clusterFaces(photos.value))
  const visible = computed(() => visibleList({
    photos: photos.value,
    ai: ai.value,
    people: people.value,
    filter: state.filter,
    person: state.person,
    search: state.search,
    stack: state.stack,
    expanded: state.expanded,
    sort: state.sort,
    sortDesc: state.sortDesc,
  }))
  const active = computed(() => (state.activeId != null ? photoById.value.get(state.activeId) ?? null : null))
  const finalSelection = computed(() => photos.value.filter((p) => ai.value.byId.get(p.id)?.selected))
  const cullLabel = computed(() => cullSummary(state.cull))
  const allPresets = computed(() => [...BUILTIN_PRESETS, ...state.presets])

  function toast(text: string, kind: ToastKind = 'info', ms = 3200): void {
    const id = Math.random().toString(36).slice(2) + (++toastSeq).toString(36)
    state.toasts.push({ id, text, kind })
    setTimeout(() => { state.toasts = state.toasts.filter((t) => t.id !== id) }, ms)
  }

  function setAlbum(album: Album | null): void {
    if (album) for (const p of album.photos) if (Array.isArray(p.faces)) p.faces = markRaw(p.faces)
    state.album = album
  }

  function setFaces(photo: Photo, faces: Face[] | null): void {
    photo.faces = faces ? markRaw(faces) : faces
  }

  function setKeyFaces(keys: number[][]): void {
    state.keyFaces = markRaw(keys)
  }

  function saveKeyFaces(): void {
    if (state.album) writeKeyFaces(state.album.id, toRaw(state.keyFaces), storage)
  }

  return {
    state, photos, photoById, ai, people, visible, active, finalSelection, cullLabel, allPresets,
    toast,
    setAlbum,
    setFaces,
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
