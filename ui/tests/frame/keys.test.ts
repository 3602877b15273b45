import { afterEach, describe, expect, it, vi } from 'vitest'
import { createStore } from '../../src/store'
import {
  columnTracks, createKeyHandler, isTextEntry, keyAction, registerKeyActions, routeKey,
  type KeyContext, type KeyPress,
} from '../../src/screens/keys'
import { album, photo } from '../fixtures/build'

const el = (tagName: string, extra: Record<string, unknown> = {}) => ({ tagName, ...extra })
const BODY = el('BODY')
const ALBUM: KeyContext = { session: true, screen: 'album', modal: false, view: 'grid', hasFinalSelection: true }

function press(key: string, mods: Partial<KeyPress> = {}): KeyPress {
  return { key, ctrlKey: false, metaKey: false, shiftKey: false, target: BODY, ...mods }
}

describe('isTextEntry', () => {
  it.each([
    [el('INPUT', { type: 'text' }), true],
    [el('INPUT', { type: '' }), true],
    [el('INPUT', { type: 'SEARCH' }), true],
    [el('INPUT', { type: 'number' }), true],
    [el('INPUT', { type: 'password' }), true],
    [el('input', { type: 'email' }), true],
    [el('INPUT', { type: 'url' }), true],
    [el('INPUT', { type: 'tel' }), true],
    [el('TEXTAREA'), true],
    [el('DIV', { isContentEditable: true }), true],
    [el('INPUT', { type: 'range' }), false],
    [el('INPUT', { type: 'checkbox' }), false],
    [el('BUTTON'), false],
    [el('DIV'), false],
    [null, false],
    [window_(), false],
  ])('%o -> %s', (target, expected) => {
    expect(isTextEntry(target)).toBe(expected)
  })
})

// The window itself is a key event's target when nothing has the focus.
function window_() { return {} }

describe('routeKey', () => {
  const cases: [string, KeyPress, Partial<KeyContext>, string | null, boolean?][] = [
    ['no session ignores even Ctrl+K', press('k', { ctrlKey: true }), { session: false }, null],
    ['Ctrl+K in a text field with a dialog open', press('k', { ctrlKey: true, target: el('INPUT', { type: 'text' }) }), { modal: true }, 'focusSearch', true],
    ['Cmd+K', press('K', { metaKey: true }), {}, 'focusSearch', true],
    ['Ctrl+K on the home screen', press('k', { ctrlKey: true }), { screen: 'home' }, null],
    ['letters in a text field', press('g', { target: el('INPUT') }), {}, null],
    ['Escape in a text field', press('Escape', { target: el('INPUT', { type: 'search' }) }), {}, null],
    ['Escape with a dialog on the home screen', press('Escape'), { screen: 'home', modal: true }, 'escape', false],
    ['a key with a dialog open', press('g'), { modal: true }, null],
    ['a key on the home screen', press('g'), { screen: 'home' }, null],
    ['Ctrl+Shift+C', press('C', { ctrlKey: true, shiftKey: true }), {}, 'copyEdit', true],
    ['Cmd+Shift+V', press('v', { metaKey: true, shiftKey: true }), {}, 'pasteEdit', true],
    ['Ctrl+A', press('a', { ctrlKey: true }), {}, 'markAll', true],
    ['Ctrl+Shift+A', press('A', { ctrlKey: true, shiftKey: true }), {}, 'markAll', true],
    ['Ctrl+E with a selection', press('e', { ctrlKey: true }), {}, 'export', true],
    ['Ctrl+E without a selection', press('e', { ctrlKey: true }), { hasFinalSelection: false }, null],
    ['Ctrl+C without Shift', press('c', { ctrlKey: true }), {}, null],
    ['Ctrl+G does nothing', press('g', { ctrlKey: true }), {}, null],
    ['ArrowRight', press('ArrowRight'), {}, 'move', true],
    ['ArrowDown in the grid', press('ArrowDown'), {}, 'moveRow', true],
    ['ArrowDown in compare', press('ArrowDown'), { view: 'compare' }, null],
    ['Enter', press('Enter'), {}, 'toggleLoupe', false],
    ['Enter on a focused button', press('Enter', { target: el('BUTTON') }), {}, null],
    ['Shift+G', press('G', { shiftKey: true }), {}, 'view', false],
    ['a outside the editor', press('a'), {}, null],
    ['A in the editor', press('A'), { view: 'edit' }, 'autoEdit', false],
    ['Space', press(' '), {}, 'toggleMarked', true],
    ['Space on a focused button', press(' ', { target: el('BUTTON') }), {}, 'toggleMarked', true],
    ['?', press('?'), {}, 'shortcuts', false],
    ['F', press('F'), {}, 'event', false],
    ['7', press('7'), {}, 'color', false],
    ['0', press('0'), {}, 'rate', false],
    ['a letter without a row', press('q'), {}, null],
    ['a named key without a row', press('Tab'), {}, null],
    ['ArrowLeft on a range slider', press('ArrowLeft', { target: el('INPUT', { type: 'range' }) }), {}, null],
    ['Home on a range slider', press('Home', { target: el('INPUT', { type: 'range' }) }), {}, null],
    ['p on a range slider', press('p', { target: el('INPUT', { type: 'range' }) }), {}, 'pick', false],
    ['Escape on a range slider', press('Escape', { target: el('INPUT', { type: 'range' }) }), { modal: true }, 'escape', false],
  ]
  it.each(cases)('%s', (_, k, ctx, kind, suppress) => {
    const route = routeKey(k, { ...ALBUM, ...ctx })
    expect(route?.command.kind ?? null).toBe(kind)
    if (route) expect(route.suppress).toBe(suppress)
  })

  it('carries the value of each row', () => {
    const arg = (key: string, ctx: Partial<KeyContext> = {}) => routeKey(press(key), { ...ALBUM, ...ctx })?.command
    expect(['g', 'C', 'd'].map((k) => arg(k))).toEqual([
      { kind: 'view', view: 'grid' }, { kind: 'view', view: 'compare' }, { kind: 'view', view: 'edit' },
    ])
    expect(['P', 'x', 'u'].map((k) => arg(k))).toEqual([
      { kind: 'pick', value: 1 }, { kind: 'pick', value: -1 }, { kind: 'pick', value: 0 },
    ])
    expect(['6', '7', '8', '9'].map((k) => (arg(k) as { color: string }).color)).toEqual(['red', 'yellow', 'green', 'blue'])
    expect(['0', '3', '5'].map((k) => (arg(k) as { stars: number }).stars)).toEqual([0, 3, 5])
    expect([arg('f'), arg('Z')]).toEqual([{ kind: 'event', name: 'qx:faces' }, { kind: 'event', name: 'qx:zoom' }])
    expect([arg('ArrowLeft'), arg('ArrowUp')]).toEqual([{ kind: 'move', step: -1 }, { kind: 'moveRow', direction: -1 }])
  })
})

describe('the key handler on the store', () => {
  const stops: (() => void)[] = []
  afterEach(() => { while (stops.length) stops.pop()!() })

  function albumStore(pick: 1 | -1 | null = null) {
    const store = createStore({ storage: undefined })
    const user = { rating: null, pick, color: null }
    store.setAlbum(album('shoot', ['a', 'b', 'c'].map((id) => photo({ id, user }))))
    Object.assign(store.state, { session: { provider: 'vorn' }, screen: 'album' })
    return store
  }
  function send(store: ReturnType<typeof albumStore>, key: string, mods: Partial<KeyPress> = {}) {
    const ev = { ...press(key, mods), defaultPrevented: false, preventDefault() { this.defaultPrevented = true } }
    createKeyHandler(store)(ev as unknown as KeyboardEvent)
    return ev.defaultPrevented
  }

  it('runs the Escape chain one step per press', () => {
    const store = albumStore()
    const s = store.state
    Object.assign(s, { modal: 'settings', spray: true, marked: new Set(['a']), view: 'loupe', person: 'p1' })
    const seen: unknown[] = []
    for (let i = 0; i < 6; i++) {
      send(store, 'Escape')
      seen.push([s.modal, s.spray, s.marked.size, s.view, s.person])
    }
    expect(seen).toEqual([
      [null, true, 1, 'loupe', 'p1'],
      [null, false, 1, 'loupe', 'p1'],
      [null, false, 0, 'loupe', 'p1'],
      [null, false, 0, 'grid', 'p1'],
      [null, false, 0, 'grid', null],
      [null, false, 0, 'grid', null],
    ])
  })

  it('marks every visible photo, toggles the loupe and spray mode, opens dialogs', () => {
    const store = albumStore()
    const s = store.state
    expect(send(store, 'a', { ctrlKey: true })).toBe(true)
    expect([...s.marked].sort()).toEqual(['a', 'b', 'c'])
    send(store, 'e'); expect(s.view).toBe('loupe')
    send(store, 'Enter'); expect(s.view).toBe('grid')
    send(store, 's'); send(store, 's'); send(store, 'S')
    expect(s.spray).toBe(true)
    send(store, '?'); expect(s.modal).toBe('shortcuts')
    send(store, 'g'); expect(s.modal).toBe('shortcuts')
  })

  it('calls the registered actions, the latest registration winning until withdrawn', () => {
    const store = albumStore()
    const first = { move: vi.fn(), toggleMarked: vi.fn(), rate: vi.fn() }
    const second = { move: vi.fn() }
    stops.push(registerKeyActions(first))
    const stopSecond = registerKeyActions(second)
    // A row is as many photos as the displayed grid has columns.
    vi.stubGlobal('document', { querySelector: (sel: string) => (sel === '.grid' ? { offsetParent: {} } : null) })
    vi.stubGlobal('getComputedStyle', () => ({ gridTemplateColumns: '180px 180px 180px 180px' }))
    send(store, 'ArrowDown')
    send(store, 'ArrowUp')
    vi.unstubAllGlobals()
    send(store, 'ArrowDown')
    expect(second.move.mock.calls).toEqual([[4], [-4], [1]])
    stopSecond()
    expect(keyAction('move')).toBe(first.move)
    send(store, 'ArrowRight')
    expect(first.move.mock.calls).toEqual([[1]])
    expect(send(store, ' ')).toBe(true)
    expect(first.toggleMarked).not.toHaveBeenCalled()
    store.state.activeId = 'b'
    send(store, ' ')
    expect(first.toggleMarked.mock.calls).toEqual([['b']])
    send(store, '0')
    expect(first.rate.mock.calls).toEqual([[0]])
  })

  it('opens the export dialog only with a final selection', () => {
    for (const [pick, opens] of [[1, true], [-1, false]] as const) {
      const store = albumStore(pick)
      expect(store.finalSelection.value.length > 0).toBe(opens)
      expect(send(store, 'e', { metaKey: true })).toBe(opens)
      expect(store.state.modal).toBe(opens ? 'export' : null)
    }
  })
})

describe('columnTracks', () => {
  it.each([
    ['240px 240px 240px', 3],
    ['[full] 200px [a] 200px', 2],
    ['none', 1],
    ['', 1],
    [null, 1],
    ['300px', 1],
  ])('%s -> %i', (t, n) => {
    expect(columnTracks(t)).toBe(n)
  })
})
