/**
 * The page's one global keyboard handler.
 *
 * `routeKey` decides, from the key and a snapshot of the interface, which
 * command a key press means and whether the browser's own action is
 * suppressed; `runKeyCommand` carries it out. `App` installs the handler once
 * (`createKeyHandler`) and nobody else listens for these keys.
 *
 * Commands that belong to other modules are reached through a small registry
 * instead of imports, so this file depends on none of them:
 *
 *   const stop = registerKeyActions({ copyEdit: () => copyEdit(store) })
 *   onUnmounted(stop)   // or keep it for the page's life
 *
 * A registration may name any subset of `KeyActions`; for each name the most
 * recent registration still in force wins, and the function it returns
 * withdraws exactly that registration. A command whose action nobody
 * registered does nothing. ArrowDown/ArrowUp move by the album grid's column
 * count, read from the layout of the element with the class `grid` (1 when no
 * grid is displayed).
 *
 * Screens with keys of their own (the editor's "\" and "Y") listen themselves
 * and use `isTextEntry` so that they stop in the same places as this handler.
 */
import type { State, View } from '../store'
import type { Photo } from '../types'

export interface KeyActions {
  focusSearch(): void
  move(step: number): void
  pick(value: 1 | -1 | 0): void
  rate(stars: number): void
  color(name: string): void
  toggleMarked(photoId: string): void
  copyEdit(): void
  pasteEdit(): void
  autoEdit(): void
}

type Registration = Partial<KeyActions>
const registrations: Registration[] = []

/** Adds actions for the global keys; returns the function that removes them again. */
export function registerKeyActions(actions: Registration): () => void {
  const entry = { ...actions }
  registrations.push(entry)
  return () => {
    const i = registrations.indexOf(entry)
    if (i >= 0) registrations.splice(i, 1)
  }
}

/** The action registered last under `name`, if any. */
export function keyAction<K extends keyof KeyActions>(name: K): KeyActions[K] | undefined {
  for (let i = registrations.length - 1; i >= 0; i--) {
    const fn = registrations[i][name]
    if (fn) return fn as KeyActions[K]
  }
  return undefined
}

interface ElementLike {
  tagName?: string
  type?: string
  isContentEditable?: boolean
}

const TEXT_TYPES = new Set(['', 'text', 'search', 'number', 'password', 'email', 'url', 'tel'])

function tagOf(target: unknown): string {
  if (target == null || typeof target !== 'object') return ''
  return String((target as ElementLike).tagName ?? '').toUpperCase()
}

function inputType(target: unknown): string {
  return String((target as ElementLike).type ?? '').toLowerCase()
}

/**
 * True when keys typed at `target` are text: a text-entry input, a multi-line
 * text field or editable content. A range slider, a checkbox or a button is not.
 */
export function isTextEntry(target: unknown): boolean {
  const tag = tagOf(target)
  if (!tag) return false
  if ((target as ElementLike).isContentEditable) return true
  if (tag === 'TEXTAREA') return true
  return tag === 'INPUT' && TEXT_TYPES.has(inputType(target))
}

const SLIDER_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown'])
const ACTIVATED_BY_ENTER = new Set(['BUTTON', 'A', 'SELECT', 'SUMMARY'])

export interface KeyPress {
  key: string
  ctrlKey: boolean
  metaKey: boolean
  shiftKey: boolean
  target: unknown
}

export interface KeyContext {
  session: boolean
  screen: State['screen']
  modal: boolean
  view: View
  hasFinalSelection: boolean
}

export type KeyCommand =
  | { kind: 'focusSearch' }
  | { kind: 'escape' }
  | { kind: 'copyEdit' }
  | { kind: 'pasteEdit' }
  | { kind: 'markAll' }
  | { kind: 'export' }
  | { kind: 'move'; step: number }
  | { kind: 'moveRow'; direction: 1 | -1 }
  | { kind: 'toggleLoupe' }
  | { kind: 'view'; view: View }
  | { kind: 'autoEdit' }
  | { kind: 'pick'; value: 1 | -1 | 0 }
  | { kind: 'spray' }
  | { kind: 'toggleMarked' }
  | { kind: 'shortcuts' }
  | { kind: 'color'; color: string }
  | { kind: 'event'; name: 'qx:faces' | 'qx:zoom' }
  | { kind: 'rate'; stars: number }

export interface KeyRoute {
  command: KeyCommand
  /** The browser's own action for the key is prevented. */
  suppress: boolean
}

const COLOR_KEYS: Record<string, string> = { 6: 'red', 7: 'yellow', 8: 'green', 9: 'blue' }
const VIEW_KEYS: Record<string, View> = { g: 'grid', c: 'compare', d: 'edit' }
const PICK_KEYS: Record<string, 1 | -1 | 0> = { p: 1, x: -1, u: 0 }

const go = (command: KeyCommand, suppress = false): KeyRoute => ({ command, suppress })

/** What a key press means in the given context; null for nothing (and nothing suppressed). */
export function routeKey(k: KeyPress, ctx: KeyContext): KeyRoute | null {
  if (!ctx.session) return null
  const cmd = k.ctrlKey || k.metaKey
  const lower = k.key.length === 1 ? k.key.toLowerCase() : k.key
  if (cmd && lower === 'k' && ctx.screen === 'album') return go({ kind: 'focusSearch' }, true)
  if (isTextEntry(k.target)) return null
  if (k.key === 'Escape') return go({ kind: 'escape' })
  if (ctx.modal || ctx.screen !== 'album') return null
  // A focused slider keeps the keys that move it.
  if (tagOf(k.target) === 'INPUT' && inputType(k.target) === 'range' && SLIDER_KEYS.has(k.key)) return null

  if (cmd) {
    if (k.shiftKey && lower === 'c') return go({ kind: 'copyEdit' }, true)
    if (k.shiftKey && lower === 'v') return go({ kind: 'pasteEdit' }, true)
    if (lower === 'a') return go({ kind: 'markAll' }, true)
    if (lower === 'e' && ctx.hasFinalSelection) return go({ kind: 'export' }, true)
    return null
  }

  switch (k.key) {
    case 'ArrowRight': return go({ kind: 'move', step: 1 }, true)
    case 'ArrowLeft': return go({ kind: 'move', step: -1 }, true)
    case 'ArrowDown': return ctx.view === 'grid' ? go({ kind: 'moveRow', direction: 1 }, true) : null
    case 'ArrowUp': return ctx.view === 'grid' ? go({ kind: 'moveRow', direction: -1 }, true) : null
    // Enter on a focused control belongs to that control.
    case 'Enter': return ACTIVATED_BY_ENTER.has(tagOf(k.target)) ? null : go({ kind: 'toggleLoupe' })
    case ' ': return go({ kind: 'toggleMarked' }, true)
    case '?': return go({ kind: 'shortcuts' })
  }
  if (lower === 'e') return go({ kind: 'toggleLoupe' })
  if (Object.hasOwn(VIEW_KEYS, lower)) return go({ kind: 'view', view: VIEW_KEYS[lower] })
  if (lower === 'a') return ctx.view === 'edit' ? go({ kind: 'autoEdit' }) : null
  if (Object.hasOwn(PICK_KEYS, lower)) return go({ kind: 'pick', value: PICK_KEYS[lower] })
  if (lower === 's') return go({ kind: 'spray' })
  if (lower === 'f') return go({ kind: 'event', name: 'qx:faces' })
  if (lower === 'z') return go({ kind: 'event', name: 'qx:zoom' })
  if (/^[0-5]$/.test(k.key)) return go({ kind: 'rate', stars: Number(k.key) })
  if (Object.hasOwn(COLOR_KEYS, k.key)) return go({ kind: 'color', color: COLOR_KEYS[k.key] })
  return null
}

/** The number of column tracks in a computed `grid-template-columns` value. */
export function columnTracks(template: string | null | undefined): number {
  const t = (template ?? '').trim()
  if (t === '' || t === 'none') return 1
  // Computed values list one length per track; names in brackets are not tracks.
  const tracks = t.replace(/\[[^\]]*\]/g, ' ').trim().split(/\s+/).filter(Boolean)
  return Math.max(1, tracks.length)
}

/** The album grid's current column count, read from the layout. */
export function layoutGridColumns(): number {
  const doc = (globalThis as { document?: Document }).document
  const grid = doc?.querySelector('.grid')
  if (!grid || !(grid as HTMLElement).offsetParent) return 1
  return columnTracks(getComputedStyle(grid).gridTemplateColumns)
}

/** The part of the store the key commands read and change. */
export interface KeyStore {
  state: State
  visible: { readonly value: readonly Photo[] }
  finalSelection: { readonly value: readonly Photo[] }
}

export function keyContext(store: KeyStore): KeyContext {
  const s = store.state
  return {
    session: s.session != null,
    screen: s.screen,
    modal: s.modal != null,
    view: s.view,
    // Read only by the keys that need it: the final selection is a walk over the album.
    get hasFinalSelection() { return store.finalSelection.value.length > 0 },
  }
}

/** Closes or leaves one thing, the first that applies. */
export function escapeStep(s: State): void {
  if (s.modal != null) s.modal = null
  else if (s.spray) s.spray = false
  else if (s.marked.size > 0) s.marked = new Set()
  else if (s.view !== 'grid') s.view = 'grid'
  else if (s.person != null) s.person = null
}

export function runKeyCommand(store: KeyStore, c: KeyCommand): void {
  const s = store.state
  switch (c.kind) {
    case 'focusSearch': keyAction('focusSearch')?.(); break
    case 'escape': escapeStep(s); break
    case 'copyEdit': keyAction('copyEdit')?.(); break
    case 'pasteEdit': keyAction('pasteEdit')?.(); break
    case 'markAll': s.marked = new Set(store.visible.value.map((p) => p.id)); break
    case 'export': s.modal = 'export'; break
    case 'move': keyAction('move')?.(c.step); break
    case 'moveRow': {
      keyAction('move')?.(c.direction * layoutGridColumns())
      break
    }
    case 'toggleLoupe': s.view = s.view === 'loupe' ? 'grid' : 'loupe'; break
    case 'view': s.view = c.view; break
    case 'autoEdit': keyAction('autoEdit')?.(); break
    case 'pick': keyAction('pick')?.(c.value); break
    case 'spray': s.spray = !s.spray; break
    case 'toggleMarked': if (s.activeId != null) keyAction('toggleMarked')?.(s.activeId); break
    case 'shortcuts': s.modal = 'shortcuts'; break
    case 'color': keyAction('color')?.(c.color); break
    case 'event': globalThis.document?.dispatchEvent(new Event(c.name)); break
    case 'rate': keyAction('rate')?.(c.stars); break
  }
}

/** The window's key listener for `store`. */
export function createKeyHandler(store: KeyStore): (ev: KeyboardEvent) => void {
  return (ev) => {
    const route = routeKey(ev, keyContext(store))
    if (!route) return
    if (route.suppress) ev.preventDefault()
    runKeyCommand(store, route.command)
  }
}
