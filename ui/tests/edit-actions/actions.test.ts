import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Store } from '../../src/store'
import type { Album, Edit, Face, Photo, Preset } from '../../src/types'
import type { MaskDeps } from '../../src/mask/jobs'
import {
  applyPreset, autoEdit, copyEdit, deletePreset, pasteEdit, resetEdit, savePresetFromActive, setEdit, stripPreset,
} from '../../src/edit/actions'
import { BUILTIN_PRESETS, DEFAULT_EDIT, combine } from '../../src/edit/model'
import { markDirty } from '../../src/session/saves'
import { album, face, photo } from '../fixtures/build'
import { calls, held, settle, storeWith } from '../session/stand-in'

// Mask jobs stand in: every call is recorded; a test may answer through the real jobs with its own deps.
const masks = vi.hoisted(() => ({
  calls: [] as string[][],
  run: null as null | ((store: Store, ids: readonly string[]) => Promise<void>),
  real: null as null | ((store: Store, ids: readonly string[], deps: MaskDeps) => Promise<void>),
}))
vi.mock('../../src/mask/jobs', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../src/mask/jobs')>()
  masks.real = actual.ensureMasks
  return {
    ...actual,
    ensureMasks: async (store: Store, ids: readonly string[]) => {
      masks.calls.push([...ids])
      if (masks.run) await masks.run(store, ids)
    },
  }
})

const preset = (id: string): Preset => BUILTIN_PRESETS.find((p) => p.id === id)!
const big = face({ w: 0.2 })
const small = face({ w: 0.02 })

function shoot(photos: Partial<Photo>[]): Album {
  return album('A', photos.map((o, i) => photo({ id: `p${i}`, relPath: `p${i}.jpg`, preview: `/cache/p${i}_p.jpg`, ...o })))
}

function setup(photos: Partial<Photo>[], impl: Parameters<typeof storeWith>[0] = {}) {
  const env = storeWith(impl, shoot(photos))
  const p = (id: string) => env.store.photoById.value.get(id)!
  const notices = () => env.store.state.toasts.map((t) => (t.kind === 'info' ? t.text : `${t.kind}: ${t.text}`))
  const patches = () => calls(env.sent, 'updatePhotos').map((c) => c.args[1])
  return { ...env, p, notices, patches }
}

beforeEach(() => {
  vi.useFakeTimers()
  masks.calls = []
  masks.run = null
})
afterEach(() => { vi.useRealTimers() })

describe('setEdit', () => {
  it('makes a full edit from a partial one on a photo without an edit, and sends it 400 ms later', async () => {
    const { store, p, patches } = setup([{}, {}])
    setEdit(store, ['p0', 'gone'], { exposure: 0.35, preset: null })
    expect(Object.keys(p('p0').edit!).sort()).toEqual(Object.keys(DEFAULT_EDIT).sort())
    expect(p('p0').edit).toEqual({ ...DEFAULT_EDIT, exposure: 0.35 })
    expect(p('p1').edit).toBeNull()
    await vi.advanceTimersByTimeAsync(399)
    expect(patches()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(patches()).toEqual([[{ id: 'p0', edit: { ...DEFAULT_EDIT, exposure: 0.35 }, clearEdit: false }]])
  })

  it('lays the change over the current edit, whose null fields count as absent, as a new object', async () => {
    const { store, p } = setup([{ edit: { contrast: 20, exposure: null, aspect: 1, auto: true } }])
    const before = p('p0').edit
    setEdit(store, ['p0'], { shadows: 5 }, 0)
    expect(p('p0').edit).not.toBe(before)
    expect(p('p0').edit).toEqual({ ...DEFAULT_EDIT, contrast: 20, aspect: 1, auto: true, shadows: 5 })
    expect(before).toEqual({ contrast: 20, exposure: null, aspect: 1, auto: true })
  })

  it('hands a function the current edit, or a copy of the defaults when there is none', async () => {
    const { store, p } = setup([{ edit: { contrast: 20 } }, {}])
    const seen: Edit[] = []
    setEdit(store, ['p0', 'p1'], (e) => { seen.push(e); return { ...e, temp: 3 } })
    expect(seen).toEqual([{ contrast: 20 }, { ...DEFAULT_EDIT }])
    expect(p('p0').edit).toEqual({ contrast: 20, temp: 3 })
    expect(p('p1').edit).toEqual({ ...DEFAULT_EDIT, temp: 3 })
  })

  it('a batch gets the same value on every photo, in one call', async () => {
    const { store, patches } = setup([{}, { edit: { contrast: 9 } }, {}])
    setEdit(store, ['p0', 'p1', 'p2'], { exposure: 1, preset: null })
    await vi.advanceTimersByTimeAsync(400)
    expect(patches()).toHaveLength(1)
    expect(patches()[0].map((x: { id: string; edit: Edit }) => [x.id, x.edit.exposure])).toEqual([['p0', 1], ['p1', 1], ['p2', 1]])
  })

  it.each([
    ['retouch on a photo without a mask', { skin: 20 }, null, [['p0']]],
    ['retouch on a photo with a mask', { skin: 20 }, '/cache/p0_m.png', []],
    ['no retouch', { exposure: 1 }, null, []],
  ])('%s: mask jobs asked for', (_n, change, mask, expected) => {
    const { store } = setup([{ mask, faces: [big] }])
    setEdit(store, ['p0'], change)
    expect(masks.calls).toEqual(expected)
  })

  it('a second movement while the mask job runs starts no second job', async () => {
    const built = held<Uint8Array | null>()
    const deps: MaskDeps = {
      detectFaces: vi.fn(async () => [big]),
      markDirty: vi.fn(),
      flushSaves: vi.fn(async () => {}),
      buildMask: vi.fn(() => built.promise),
    }
    masks.run = (store, ids) => masks.real!(store, ids, deps)
    const { store, p } = setup([{ faces: [big] }], { saveMask: () => ({ mask: '/cache/p0_m.png', editedThumb: null }) })
    setEdit(store, ['p0'], { skin: 20 })
    await settle()
    setEdit(store, ['p0'], { skin: 30 })
    await settle()
    built.resolve(new Uint8Array([1]))
    await settle()
    expect(deps.buildMask).toHaveBeenCalledTimes(1)
    expect(p('p0').mask).toBe('/cache/p0_m.png')
    // With the mask in place a later movement asks for none.
    setEdit(store, ['p0'], { skin: 40 })
    expect(masks.calls).toHaveLength(2)
  })
})

describe('resetEdit', () => {
  it('clears the edit and the edited thumbnail at once and sends without waiting', async () => {
    const { store, p, patches } = setup([{ edit: { contrast: 5 }, editedThumb: '/cache/p0_e.jpg' }, { edit: { contrast: 1 } }])
    resetEdit(store, ['p0', 'gone'])
    expect([p('p0').edit, p('p0').editedThumb]).toEqual([null, null])
    expect(p('p1').edit).toEqual({ contrast: 1 })
    await settle()
    expect(patches()).toEqual([[{ id: 'p0', edit: null, clearEdit: true }]])
  })
})

describe('presets on edits', () => {
  const tonalZero = { ...DEFAULT_EDIT }
  it.each<[string, Edit, string[], Edit]>([
    ['"natural" on a manual edit', { ...DEFAULT_EDIT, contrast: 40, angle: 3 }, ['natural'],
      { ...tonalZero, angle: 3, preset: 'natural' }],
    ['"quente" on an automatic edit carrying "vibrante"',
      { ...combine({ contrast: 20, vibrance: 5, exposure: 0.4 }, preset('vibrante').edit, 'vibrante'), auto: true, aspect: 1.5 },
      ['quente'],
      { ...DEFAULT_EDIT, contrast: 20, vibrance: 15, exposure: 0.4, temp: 18, shadows: 8, auto: true, aspect: 1.5, preset: 'quente' }],
    ['"pb" then "quente" on an automatic edit', { ...DEFAULT_EDIT, auto: true }, ['pb', 'quente'],
      { ...DEFAULT_EDIT, temp: 18, vibrance: 10, shadows: 8, auto: true, preset: 'quente' }],
    ['"pb" on a manual grey edit with a crop', { ...DEFAULT_EDIT, grayscale: true, aspect: 1, angle: -1 }, ['pb'],
      { ...DEFAULT_EDIT, grayscale: true, contrast: 25, clarity: 15, aspect: 1, angle: -1, preset: 'pb' }],
  ])('%s', async (_n, start, applied, expected) => {
    const { store, p, patches } = setup([{ edit: start }])
    for (const id of applied) applyPreset(store, ['p0'], preset(id))
    expect(p('p0').edit).toEqual(expected)
    await vi.advanceTimersByTimeAsync(0)
    expect(patches()).toHaveLength(1)
  })

  it('a user preset works like a built-in one and a photo without an edit gets the defaults under it', () => {
    const { store, p } = setup([{}])
    const mine: Preset = { id: 'u1', name: 'Meu', edit: { exposure: 9, grayscale: true } }
    store.state.presets = [mine]
    applyPreset(store, ['p0'], mine)
    expect(p('p0').edit).toEqual({ ...DEFAULT_EDIT, exposure: 5, grayscale: true, preset: 'u1' })
  })

  it('stripPreset leaves an unknown preset alone, does not undo clamping and keeps the preset key', () => {
    const { store } = setup([])
    const unknown: Edit = { contrast: 30, preset: 'gone' }
    expect(stripPreset(store, unknown)).toBe(unknown)
    const clamped = combine({ contrast: 95 }, preset('vibrante').edit, 'vibrante')
    expect(clamped.contrast).toBe(100)
    expect(stripPreset(store, clamped)).toMatchObject({ contrast: 85, vibrance: 0, clarity: 0, preset: 'vibrante' })
    // A value missing from the edit counts as 0.
    expect(stripPreset(store, { preset: 'pb', grayscale: true })).toEqual({ preset: 'pb', grayscale: false, contrast: -25, clarity: -15 })
  })
})

describe('autoEdit', () => {
  const answerFor = (ids: string[], e: Edit = { exposure: 0.5, contrast: 10, temp: -3 }) =>
    Object.fromEntries(ids.map((id) => [id, { ...DEFAULT_EDIT, ...e, auto: true }]))

  it('one photo without faces: no mask work, the queue sent first, then auto_edit and its notice', async () => {
    const { store, p, sent, notices } = setup([{ faces: [small] }], { autoEdit: (_a: string, ids: string[]) => answerFor(ids) })
    markDirty(store, 'p0', { faces: [small] })
    const run = autoEdit(store, ['p0'])
    expect(store.state.editing).toBe(true)
    await run
    expect(masks.calls).toEqual([])
    expect(sent.map((s) => s.method)).toEqual(['updatePhotos', 'autoEdit', 'updatePhotos'])
    expect(sent[1].args).toEqual(['A', ['p0']])
    expect(sent[2].args[1]).toEqual([{ id: 'p0', edit: p('p0').edit, clearEdit: false }])
    expect(p('p0').edit).toEqual({ ...DEFAULT_EDIT, exposure: 0.5, contrast: 10, temp: -3, auto: true })
    expect(notices()).toEqual(['Edição automática aplicada.'])
    expect(store.state.editing).toBe(false)
  })

  it.each([
    ['five photos, four with faces', [big, big, null, big, big], 'Mapeando rostos de 4 fotos…', [['p0', 'p1', 'p3', 'p4']]],
    ['exactly three with faces', [big, small, big, big, null], null, [['p0', 'p2', 'p3']]],
    ['nine with faces', Array(9).fill(big), 'Mapeando rostos de 9 fotos…',
      [['p0', 'p1', 'p2', 'p3'], ['p4', 'p5', 'p6', 'p7'], ['p8']]],
  ])('%s: the notice and the mask groups', async (_n, faces, mapping, groups) => {
    const list = (faces as (Face | null)[]).map((f) => ({ faces: f ? [f] : [] }))
    const ids = list.map((_f, i) => `p${i}`)
    const { store, notices } = setup(list, { autoEdit: () => answerFor(ids) })
    await autoEdit(store, ids)
    expect(masks.calls).toEqual(groups)
    expect(notices()).toEqual([...(mapping ? [mapping] : []), `${ids.length} fotos editadas automaticamente.`])
  })

  it('each mask group ends before the next begins, and auto_edit waits for the last', async () => {
    const gates: ReturnType<typeof held<void>>[] = []
    masks.run = () => { const g = held<void>(); gates.push(g); return g.promise }
    const ids = Array.from({ length: 6 }, (_v, i) => `p${i}`)
    const { store, sent } = setup(ids.map(() => ({ faces: [big] })), { autoEdit: () => answerFor(ids) })
    const run = autoEdit(store, ids)
    await settle()
    expect(masks.calls).toHaveLength(1)
    gates[0].resolve()
    await settle()
    expect(masks.calls).toHaveLength(2)
    expect(calls(sent, 'autoEdit')).toHaveLength(0)
    gates[1].resolve()
    await run
    expect(calls(sent, 'autoEdit')).toHaveLength(1)
  })

  it('keeps the crop, lays the preset over the answer and skips photos without an answer', async () => {
    const { store, p } = setup(
      [{ edit: { aspect: 1.5, angle: -2, contrast: 60 } }, { edit: { contrast: 7 } }, {}],
      { autoEdit: () => ({ ...answerFor(['p0']), p2: null }) },
    )
    await autoEdit(store, ['p0', 'p1', 'p2', 'gone'], 'vibrante')
    expect(p('p0').edit).toEqual({
      ...DEFAULT_EDIT, exposure: 0.5, contrast: 25, temp: -3, vibrance: 25, clarity: 10,
      aspect: 1.5, angle: -2, auto: true, preset: 'vibrante',
    })
    expect(p('p1').edit).toEqual({ contrast: 7 })
    expect(p('p2').edit).toBeNull()
    expect(store.state.toasts.map((t) => t.text)).toEqual(['4 fotos editadas automaticamente.'])
  })

  it('an unknown preset adds nothing; a change made while waiting is overwritten except the crop', async () => {
    const answer = held<Record<string, Edit>>()
    const { store, p } = setup([{}], { autoEdit: () => answer.promise })
    const run = autoEdit(store, ['p0'], 'gone')
    await settle()
    setEdit(store, ['p0'], { contrast: 50, angle: 4, aspect: 1 })
    answer.resolve(answerFor(['p0']))
    await run
    expect(p('p0').edit).toEqual({ ...DEFAULT_EDIT, exposure: 0.5, contrast: 10, temp: -3, angle: 4, aspect: 1, auto: true, preset: null })
  })

  it('auto_edit failing: the failure notice, edits made before stay, the flag clears', async () => {
    const { store, p, notices } = setup([{ edit: { contrast: 4 } }], { autoEdit: () => { throw 'álbum não encontrado' } })
    await autoEdit(store, ['p0'])
    expect(notices()).toEqual(['error: Falha na edição automática: álbum não encontrado'])
    expect(p('p0').edit).toEqual({ contrast: 4 })
    expect(store.state.editing).toBe(false)
  })

  it.each([
    ['while the masks are made', 'masks'],
    ['while auto_edit is answered', 'answer'],
  ])('an album change %s applies nothing and shows nothing', async (_n, when) => {
    const answer = held<Record<string, Edit>>()
    const gate = held<void>()
    masks.run = () => gate.promise
    const { store, sent, p, notices } = setup(
      [{ faces: [big] }, {}, {}, {}, {}],
      { autoEdit: () => answer.promise },
    )
    const ids = ['p0', 'p1']
    const run = autoEdit(store, ids)
    await settle()
    const other = album('B', [photo({ id: 'p0', relPath: 'b.jpg' })])
    if (when === 'masks') {
      store.setAlbum(other)
      gate.resolve()
    } else {
      gate.resolve()
      await settle()
      expect(calls(sent, 'autoEdit')).toHaveLength(1)
      store.setAlbum(other)
      answer.resolve(answerFor(ids))
    }
    await run
    if (when === 'masks') expect(calls(sent, 'autoEdit')).toHaveLength(0)
    expect(p('p0').edit).toBeNull()
    expect(notices()).toEqual([])
    expect(store.state.editing).toBe(false)
  })

  it('does nothing without ids or without an album', async () => {
    const { store, sent } = setup([{}])
    await autoEdit(store, [])
    store.setAlbum(null)
    await autoEdit(store, ['p0'])
    expect(sent).toEqual([])
    expect(store.state.editing).toBe(false)
  })

  it('one flag for all: the first run to finish clears it', async () => {
    const first = held<Record<string, Edit>>()
    let n = 0
    const second = held<Record<string, Edit>>()
    const { store } = setup([{}, {}], { autoEdit: () => (n++ === 0 ? first.promise : second.promise) })
    const a = autoEdit(store, ['p0'])
    const b = autoEdit(store, ['p1'])
    await settle()
    first.resolve(answerFor(['p0']))
    await a
    expect(store.state.editing).toBe(false)
    second.resolve(answerFor(['p1']))
    await b
  })
})

describe('copy and paste', () => {
  it('copy without an edit tells so; with one keeps the 17 tonal values', () => {
    const { store } = setup([{}, { edit: { contrast: 30, angle: 2, aspect: 1, grayscale: true, preset: 'pb', auto: true } }])
    copyEdit(store)
    expect(store.state.clipboard).toBeNull()
    store.state.activeId = 'p1'
    copyEdit(store)
    expect(store.state.clipboard).toEqual({ ...tonal(), contrast: 30, grayscale: true })
    expect(store.state.toasts.map((t) => t.text)).toEqual(['Esta foto não tem ajustes para copiar.', 'Ajustes copiados.'])
  })

  it('paste without a copy changes nothing', async () => {
    const { store, p, sent, notices } = setup([{ edit: { contrast: 3 } }])
    pasteEdit(store, ['p0'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(p('p0').edit).toEqual({ contrast: 3 })
    expect(sent).toEqual([])
    expect(notices()).toEqual(['Nada copiado ainda.'])
  })

  it.each([
    [['p0'], 'Ajustes colados.'],
    [['p0', 'p1', 'p2'], 'Ajustes colados em 3 fotos.'],
  ])('paste onto %j keeps crop and automatic flag, clears the preset, sends at once', async (ids, notice) => {
    const { store, p, notices, patches } = setup([
      { edit: { ...DEFAULT_EDIT, aspect: 1, angle: 2, auto: true, preset: 'vibrante', contrast: 15 } },
      {},
      { edit: { exposure: 2 } },
    ])
    store.state.clipboard = { ...tonal(), exposure: -1, grayscale: true }
    store.state.marked = new Set(ids)
    pasteEdit(store)
    expect(p('p0').edit).toEqual({ ...DEFAULT_EDIT, exposure: -1, grayscale: true, aspect: 1, angle: 2, auto: true })
    if (ids.length > 1) expect(p('p2').edit).toEqual({ ...tonal(), exposure: -1, grayscale: true, preset: null })
    expect(notices()).toEqual([notice])
    await vi.advanceTimersByTimeAsync(0)
    expect(patches()[0]).toHaveLength(ids.length)
  })
})

function tonal(): Edit {
  const { angle: _a, aspect: _b, auto: _c, preset: _d, ...rest } = DEFAULT_EDIT
  return rest
}

describe('user presets', () => {
  it('saves the trimmed name with the 17 tonal values under a time-made id', async () => {
    vi.setSystemTime(1_700_000_000_000)
    const { store, sent, notices } = setup([{ edit: { ...DEFAULT_EDIT, contrast: 12, aspect: 1, auto: true, preset: 'pb' } }])
    store.state.presets = [{ id: 'u0', name: 'Antigo', edit: { exposure: 1 } }]
    await savePresetFromActive(store, '  Meu  ')
    const saved = calls(sent, 'savePresets')
    expect(saved).toHaveLength(1)
    const [list] = saved[0].args as [Preset[]]
    expect(list.map((x) => [x.id, x.name])).toEqual([['u0', 'Antigo'], ['u' + (1_700_000_000_000).toString(36), 'Meu']])
    expect(Object.keys(list[1].edit)).toHaveLength(17)
    expect(list[1].edit).toEqual({ ...tonal(), contrast: 12 })
    expect(list.some((x) => 'builtin' in x)).toBe(false)
    expect(store.state.presets).toHaveLength(2)
    expect(store.allPresets.value.at(-1)?.name).toBe('Meu')
    expect(notices()).toEqual(['Perfil "Meu" salvo.'])
  })

  it.each([
    ['a blank name', '   ', { contrast: 1 }],
    ['no edit on the active photo', 'Meu', null],
  ])('%s saves nothing', async (_n, name, edit) => {
    const { store, sent } = setup([{ edit }])
    await savePresetFromActive(store, name)
    expect(sent).toEqual([])
    expect(store.state.presets).toEqual([])
  })

  it('a failed save shows its text and the preset stays in memory', async () => {
    const { store, notices } = setup([{ edit: { contrast: 1 } }], { savePresets: () => { throw 'disco cheio' } })
    await savePresetFromActive(store, 'Meu')
    expect(store.state.presets.map((x) => x.name)).toEqual(['Meu'])
    expect(notices()).toEqual(['error: disco cheio'])
  })

  it.each([
    ['a known id', 'u1', ['u2']],
    ['an unknown id stores the list unchanged', 'u9', ['u1', 'u2']],
  ])('deleting %s', async (_n, id, left) => {
    const { store, sent } = setup([])
    store.state.presets = [{ id: 'u1', name: 'A', edit: {} }, { id: 'u2', name: 'B', edit: {} }]
    await deletePreset(store, id)
    expect(store.state.presets.map((x) => x.id)).toEqual(left)
    expect(calls(sent, 'savePresets').map((c) => c.args[0].map((x: Preset) => x.id))).toEqual([left])
  })

  it('a failed delete shows its text and keeps the deletion in memory', async () => {
    const { store, notices } = setup([], { savePresets: () => { throw new Error('sem permissão') } })
    store.state.presets = [{ id: 'u1', name: 'A', edit: {} }]
    await deletePreset(store, 'u1')
    expect(store.state.presets).toEqual([])
    expect(notices()).toEqual(['error: sem permissão'])
  })
})
