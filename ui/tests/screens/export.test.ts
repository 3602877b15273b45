import { describe, expect, it } from 'vitest'
import { createStore } from '../../src/store'
import {
  TARGET_KEY, appsFrom, defaultPrefix, editorArgs, editorFor, exportOptions, exportPossible, initialForm,
  mainLabel, notFoundNote, opensWhenDone, optionSwitches, progressPercent, readTarget, resultLine,
  retouchWarning, revealPath, scopeCounts, scopeLists, scopeNote, toggleSwitch, warningTitle, writeTarget,
  type ExportForm, type TargetKey,
} from '../../src/screens/export'
import type { Edit, ExportOptions, Photo } from '../../src/types'
import type { PhotoVerdict } from '../../src/cull/classify'
import { album, photo } from '../fixtures/build'
import { memoryStorage } from '../memory-storage'

const form = (over: Partial<ExportForm> = {}): ExportForm => ({
  ...initialForm({ target: 'jpeg', albumName: 'Casamento', batchSize: 0 }),
  dest: '/out',
  ...over,
})

// Four photos in album order: two selected (one a five-star highlight), one rejected, one untouched.
function shoot() {
  const s = createStore({ storage: undefined })
  s.setAlbum(album('shoot', [
    photo({ relPath: 'a.cr2', isRaw: true, user: { rating: 5, pick: 1, color: 'green' }, edit: { exposure: 0.5 } as Edit }),
    photo({ relPath: 'b.jpg', user: { rating: 2, pick: -1, color: null } }),
    photo({ relPath: 'c.jpg', user: { rating: 3, pick: 1, color: '' }, edit: { skin: 40 } as Edit }),
    photo({ relPath: 'd.nef', isRaw: true, edit: { teeth: 10, eyes: 5 } as Edit }),
  ]))
  return s
}

const ids = (list: readonly Photo[]) => list.map((p) => p.id)

describe('opening', () => {
  it.each([
    ['Formatura São Paulo', 'Formatura_S_o_Paulo'],
    ['Festa de 15 anos (2024)', 'Festa_de_15_anos_2024_'],
    ['ensaio_2024-final', 'ensaio_2024-final'],
    ['a / b \\ c', 'a_b_c'],
    ['', 'foto'],
    [null, 'foto'],
  ])('the album %j gives the prefix %j', (name, prefix) => {
    expect(defaultPrefix(name)).toBe(prefix)
  })

  it('starts from the defaults, on the batch only when there is one', () => {
    expect(initialForm({ target: 'bridge', albumName: 'Casamento Ana', batchSize: 0 })).toEqual({
      target: 'bridge', scope: 'selected', dest: '', quality: 90, longEdge: null, naming: 'original',
      prefix: 'Casamento_Ana', xmp: true, develop: true, crop: true, pairs: true, beside: false,
      psFormat: 'jpeg', openWhenDone: true,
    })
    expect(initialForm({ target: 'jpeg', albumName: null, batchSize: 3 }).scope).toBe('marked')
  })

  it('remembers the target, falling back to "jpeg" for anything it cannot use', () => {
    const broken = { getItem() { throw new Error('blocked') }, setItem() { throw new Error('blocked') } }
    const cases: [Record<string, string>, TargetKey][] = [
      [{}, 'jpeg'],
      [{ [TARGET_KEY]: 'photoshop' }, 'photoshop'],
      [{ [TARGET_KEY]: 'capture-one' }, 'jpeg'],
      [{ [TARGET_KEY]: '"bridge"' }, 'jpeg'],
    ]
    for (const [init, target] of cases) expect(readTarget(memoryStorage(init))).toBe(target)
    expect(readTarget(broken)).toBe('jpeg')
    expect(readTarget(undefined)).toBe('jpeg')

    const storage = memoryStorage()
    writeTarget(storage, 'lightroom-classic')
    expect(storage.data.get(TARGET_KEY)).toBe('lightroom-classic')
    expect(readTarget(storage)).toBe('lightroom-classic')
    expect(() => writeTarget(broken, 'bridge')).not.toThrow()
  })
})

describe('which photos', () => {
  it('keeps album order in each of the four lists', () => {
    const s = shoot()
    const lists = scopeLists(s.photos.value, s.ai.value, new Set(['d.nef', 'b.jpg']))
    expect({
      selected: ids(lists.selected), highlights: ids(lists.highlights), marked: ids(lists.marked), all: ids(lists.all),
    }).toEqual({
      selected: ['a.cr2', 'c.jpg'], highlights: ['a.cr2'], marked: ['b.jpg', 'd.nef'],
      all: ['a.cr2', 'b.jpg', 'c.jpg', 'd.nef'],
    })
  })

  it('counts edits, retouch and RAW over the scope', () => {
    const s = shoot()
    const all = scopeCounts(s.photos.value)
    expect(all).toEqual({ edited: 3, retouched: 2, raw: 2 })
    expect(scopeNote(all, 4)).toBe('3 de 4 com edição · 2 RAW')
    const jpegs = s.photos.value.filter((p) => !p.isRaw)
    expect(scopeNote(scopeCounts(jpegs), 2)).toBe('1 de 2 com edição')
  })

  it.each([
    [0, ''],
    [1, '1 foto tem retoque de rosto, que não existe no XMP do Lightroom/Camera Raw. Para levar o retoque, exporte em JPEG ou Photoshop (JPEG/TIFF).'],
    [2, '2 fotos têm retoque de rosto, que não existe no XMP do Lightroom/Camera Raw. Para levar o retoque, exporte em JPEG ou Photoshop (JPEG/TIFF).'],
  ])('warns of %i retouched photos', (n, text) => {
    expect(retouchWarning(n)).toBe(text)
  })

  it.each([
    [2, '/out', false, true],
    [0, '/out', false, false],
    [2, '', false, false],
    [2, '/out', true, false],
  ])('with %i photos, folder %j and running %j an export is possible: %j', (size, dest, running, possible) => {
    expect(exportPossible(size, dest, running)).toBe(possible)
  })
})

describe('the request', () => {
  const scope = [photo({ relPath: 'x.jpg' }), photo({ relPath: 'y.cr2' })]
  const byId = new Map<string, PhotoVerdict>([
    ['x.jpg', { selected: true, pick: 1, rating: 4, color: 'red' } as PhotoVerdict],
    ['y.cr2', { selected: false, pick: 0, rating: 0, color: null } as PhotoVerdict],
  ])
  const marks = [
    { id: 'x.jpg', rating: 4, pick: 1, color: 'red' },
    { id: 'y.cr2', rating: 0, pick: 0, color: null },
  ]
  const sent: ExportOptions = {
    dest: '/out', photoIds: ['x.jpg', 'y.cr2'], target: 'jpeg', copyFiles: false, writeXmp: true,
    includeDevelop: true, includeCrop: true, includePairs: true, xmpBesideOriginals: false, renderFormat: 'jpeg',
    quality: 90, longEdge: null, naming: 'original', prefix: 'Casamento', marks,
  }
  // Controls left by other targets are changed on purpose: they must not leak where they do not apply.
  const elsewhere = { quality: 72, longEdge: 2048, naming: 'sequence', beside: true } as const

  it.each<[string, Partial<ExportForm>, Partial<ExportOptions>]>([
    ['jpeg as opened', {}, {}],
    ['jpeg with its file options', { quality: 75, longEdge: 1600, naming: 'sequence', prefix: '../Casa mento', xmp: false, beside: true },
      { quality: 75, longEdge: 1600, naming: 'sequence', prefix: '../Casa mento', writeXmp: false }],
    ['jpeg carries hidden switches', { develop: false, crop: false, pairs: false },
      { includeDevelop: false, includeCrop: false, includePairs: false }],
    ['lightroom-classic', { target: 'lightroom-classic', ...elsewhere },
      { target: 'lightroom-classic', copyFiles: true, quality: 72, xmpBesideOriginals: true }],
    ['lightroom with XMP off keeps develop and crop', { target: 'lightroom', xmp: false },
      { target: 'lightroom', copyFiles: true, writeXmp: false, includeDevelop: true, includeCrop: true }],
    ['bridge with develop off keeps crop', { target: 'bridge', develop: false, pairs: false },
      { target: 'bridge', copyFiles: true, includeDevelop: false, includeCrop: true, includePairs: false }],
    ['photoshop jpeg', { target: 'photoshop', ...elsewhere, xmp: false },
      { target: 'photoshop', quality: 100, writeXmp: false }],
    ['photoshop tiff', { target: 'photoshop', psFormat: 'tiff', ...elsewhere },
      { target: 'photoshop', renderFormat: 'tiff', quality: 100 }],
    ['photoshop raw', { target: 'photoshop', psFormat: 'raw', ...elsewhere },
      { target: 'photoshop', renderFormat: 'raw', copyFiles: true, quality: 100, xmpBesideOriginals: true }],
    ['originals after lightroom', { target: 'originals', ...elsewhere, psFormat: 'raw' },
      { target: 'originals', copyFiles: true, includeDevelop: false, quality: 72, xmpBesideOriginals: true }],
  ])('%s', (_, over, expected) => {
    expect(exportOptions(form(over), scope, byId)).toEqual({ ...sent, ...expected })
  })

  it('sends the final decision of each scope photo, in scope order', () => {
    const s = shoot()
    const lists = scopeLists(s.photos.value, s.ai.value, new Set(['d.nef', 'b.jpg']))
    const sentFor = (list: Photo[]) => exportOptions(form(), list, s.ai.value.byId)
    expect(sentFor(lists.marked).marks).toEqual([
      { id: 'b.jpg', rating: 2, pick: -1, color: null },
      { id: 'd.nef', rating: 0, pick: 0, color: null },
    ])
    const all = sentFor(lists.all)
    expect(all.photoIds).toEqual(all.marks.map((m) => m.id))
    expect(all.marks.map((m) => [m.pick, m.color])).toEqual([[1, 'green'], [-1, null], [1, null], [0, null]])
  })
})

describe('option switches', () => {
  const drawn = (over: Partial<ExportForm>) =>
    optionSwitches(form(over)).map((s) => `${s.key}:${s.on ? 'on' : 'off'}${s.disabled ? ':disabled' : ''}`)

  it.each<[string, Partial<ExportForm>, string[]]>([
    ['jpeg has none', {}, []],
    ['photoshop tiff has none', { target: 'photoshop', psFormat: 'tiff' }, []],
    ['lightroom-classic', { target: 'lightroom-classic' }, ['xmp:on', 'develop:on', 'crop:on', 'pairs:on', 'beside:off']],
    ['XMP off', { target: 'bridge', xmp: false }, ['xmp:off', 'develop:off:disabled', 'crop:off:disabled', 'pairs:on', 'beside:off']],
    ['develop off', { target: 'lightroom', develop: false, beside: true }, ['xmp:on', 'develop:off', 'crop:off:disabled', 'pairs:on', 'beside:on']],
    ['photoshop raw', { target: 'photoshop', psFormat: 'raw', beside: true }, ['xmp:on', 'develop:on', 'crop:on', 'pairs:on']],
    ['originals', { target: 'originals', pairs: false }, ['xmp:on', 'pairs:off']],
  ])('%s', (_, over, expected) => {
    expect(drawn(over)).toEqual(expected)
  })

  it('flips only enabled switches', () => {
    const f = form({ target: 'lightroom', xmp: false })
    toggleSwitch(f, 'develop')
    toggleSwitch(f, 'crop')
    expect([f.develop, f.crop]).toEqual([true, true])
    toggleSwitch(f, 'xmp')
    toggleSwitch(f, 'develop')
    expect([f.xmp, f.develop]).toEqual([true, false])
    toggleSwitch(f, 'crop')
    expect(f.crop).toBe(true)
  })
})

describe('editors', () => {
  const ps = { key: 'photoshop', name: 'Adobe Photoshop 2025', path: 'C:\\Adobe\\Photoshop.exe' }
  const c1 = { key: 'capture-one', name: 'Capture One', path: 'C:\\C1\\CaptureOne.exe' }

  it('belong to their own target only', () => {
    expect(editorFor('photoshop', [c1, ps])).toBe(ps)
    expect(editorFor('lightroom', [c1, ps])).toBeUndefined()
    expect(editorFor('jpeg', [{ ...ps, key: 'jpeg' }])).toBeUndefined()
    expect(notFoundNote('photoshop', ps)).toBeNull()
    expect(notFoundNote('lightroom-classic', undefined))
      .toBe('Lightroom Classic não foi encontrado neste computador; os arquivos ficam prontos para importar.')
    expect(notFoundNote('originals', undefined)).toBeNull()
    expect(appsFrom([ps, { key: 'x' }, null])).toEqual([ps])
    expect(appsFrom('no')).toEqual([])
  })

  it('get the folder or at most the first 60 files', () => {
    const files = Array.from({ length: 75 }, (_, i) => `/out/f${i}.jpg`)
    const s = { dest: '/out', files }
    expect(editorArgs('photoshop', s)).toEqual({ paths: files.slice(0, 60), truncated: true })
    expect(editorArgs('lightroom', { dest: '/out', files: files.slice(0, 60) })).toEqual({ paths: files.slice(0, 60), truncated: false })
    expect(editorArgs('lightroom-classic', s)).toEqual({ paths: ['/out'], truncated: false })
    expect(editorArgs('bridge', { dest: '/out', files: [] })).toEqual({ paths: ['/out'], truncated: false })
  })

  it.each([
    [true, true, 1, true],
    [false, true, 1, false],
    [true, false, 1, false],
    [true, true, 0, false],
  ])('switch %j, editor %j, %i files: opens by itself %j', (on, found, n, opens) => {
    const summary = { files: Array.from({ length: n }, (_, i) => `/out/${i}.jpg`) }
    expect(opensWhenDone({ openWhenDone: on }, found ? ps : undefined, summary)).toBe(opens)
  })
})

describe('progress and result', () => {
  it.each([
    [0, 0, 3], [5, 0, 3], [0, 10, 0], [5, 20, 25], [20, 20, 100], [30, 20, 100],
  ])('%i of %i fills %i %%', (done, total, pct) => {
    expect(progressPercent(done, total)).toBe(pct)
  })

  it('labels the main button by state', () => {
    expect(mainLabel(1, false, true)).toBe('Exportar 1 fotos')
    expect(mainLabel(12, false, false)).toBe('Exportar 12 fotos')
    expect(mainLabel(12, true, true)).toBe('Renderizando…')
    expect(mainLabel(12, true, false)).toBe('Exportando…')
  })

  it.each([
    [{ rendered: 1, copied: 0, xmpWritten: 0 }, '1 foto renderizada. '],
    [{ rendered: 3, copied: 0, xmpWritten: 0 }, '3 fotos renderizadas. '],
    [{ rendered: 0, copied: 1, xmpWritten: 1 }, '1 arquivo copiado. 1 XMP gravado.'],
    [{ rendered: 0, copied: 4, xmpWritten: 2 }, '4 arquivos copiados. 2 XMP gravados.'],
    [{ rendered: 2, copied: 1, xmpWritten: 0 }, '2 fotos renderizadas. 1 arquivo copiado. '],
    [{ rendered: 0, copied: 0, xmpWritten: 0 }, ''],
  ])('%j reads %j', (summary, line) => {
    expect(resultLine(summary)).toBe(line)
  })

  it('counts warnings and reveals the first file or the folder', () => {
    expect([warningTitle(1), warningTitle(2), warningTitle(75)]).toEqual(['1 aviso', '2 avisos', '75 avisos'])
    expect(revealPath({ dest: '/out', files: ['/out/a.jpg', '/out/b.jpg'] })).toBe('/out/a.jpg')
    expect(revealPath({ dest: '/out', files: [] })).toBe('/out')
  })
})
