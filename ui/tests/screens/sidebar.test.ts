import { describe, expect, it } from 'vitest'
import {
  analysisStatus, captureFormat, captureText, colorClick, cssUrl, decisionBar, decisionWords, detailLines,
  exposureText, faceCrop, facesLine, fileSizeText, fileText, histogramPath, measureBars, minutesNote,
  peopleHint, progressPercent,
} from '../../src/screens/sidebar'
import type { PhotoVerdict } from '../../src/cull/classify'
import { fileSrc } from '../../src/native/client'
import { face, metrics, photo } from '../fixtures/build'

const idle = { running: false, phase: '' as const, done: 0, total: 0 }

describe('analysis card', () => {
  it.each([
    [{ ...idle, running: true, phase: 'faces' as const }, null, 'ANALISANDO ROSTOS'],
    [{ ...idle, running: true, phase: 'images' as const }, 5, 'ANALISANDO FOTOS'],
    [idle, 5, 'ANÁLISE CONCLUÍDA'],
    [idle, null, 'AGUARDANDO ANÁLISE'],
  ])('status %#', (a, at, text) => expect(analysisStatus(a, at).text).toBe(text))

  it('rounds the progress and shows 0 % for an empty run', () => {
    expect(progressPercent(1, 3)).toBe(33)
    expect(progressPercent(2, 3)).toBe(67)
    expect(progressPercent(0, 0)).toBe(0)
  })

  it.each([[20_000, '≈ 1 min'], [150_000, '≈ 3 min'], [0, ''], [null, '']])('minutes of %j', (ms, text) => {
    expect(minutesNote(ms)).toBe(text)
  })
})

describe('decision bar', () => {
  const v = (over: Partial<PhotoVerdict>) => over as PhotoVerdict
  it('counts each photo once, in the first row it passes, and orders the segments for the bar', () => {
    const byId = new Map<string, PhotoVerdict>([
      ['sel-eyes', v({ selected: true, eyesClosed: true })],
      ['eyes-blur', v({ eyesClosed: true, blurry: true })],
      ['blur', v({ blurry: true, duplicate: true })],
      ['dup', v({ duplicate: true, warning: 'Muito escura' })],
      ['warn', v({ warning: 'Muito clara' })],
      ['rest', v({})],
      ['rest2', v({})],
    ])
    const photos = [...byId.keys()].map((id) => ({ id }))
    const bar = decisionBar(photos, byId)
    expect(bar.map((s) => [s.key, s.count])).toEqual([
      ['selected', 1], ['duplicates', 1], ['rest', 2], ['blurry', 1], ['warnings', 1], ['eyes', 1],
    ])
    expect(bar.find((s) => s.key === 'rest')?.title).toBe('Fora da seleção: 2')
    expect(bar.reduce((sum, s) => sum + s.share, 0)).toBeCloseTo(100)
  })

  it('draws no segment for an empty row', () => {
    const byId = new Map([['a', { selected: true } as PhotoVerdict]])
    expect(decisionBar([{ id: 'a' }], byId).map((s) => s.key)).toEqual(['selected'])
  })
})

describe('key people', () => {
  it.each([
    ['a centred face in a wide photo', { width: 6000, height: 4000 }, { x: 0.45, y: 0.4, w: 0.1, h: 0.15 },
      // s = max(600, 600) * 1.5 = 900; fw = .15, fh = .225
      { size: `${100 / 0.15}% ${100 / 0.225}%`, left: 0.425 / 0.85 * 100, top: 0.3625 / 0.775 * 100 }],
    ['a face at the corner is moved back inside', { width: 1000, height: 1000 }, { x: 0, y: 0, w: 0.2, h: 0.2 },
      { size: `${100 / 0.3}% ${100 / 0.3}%`, left: 0, top: 0 }],
    ['a face larger than the photo is centred', { width: 100, height: 100 }, { x: 0.1, y: 0.1, w: 0.8, h: 0.8 },
      { size: '100% 100%', left: 50, top: 50 }],
    // W = H = 1: s = .75, the crop is .75 of each side, its corner at .45 - .375.
    ['no size counts as 1', { width: 0, height: undefined }, { x: 0.2, y: 0.2, w: 0.5, h: 0.5 },
      { size: `${100 / 0.75}% ${100 / 0.75}%`, left: 30, top: 30 }],
  ])('%s', (_, dims, f, want) => {
    const crop = faceCrop(dims, f)
    expect(crop.size).toBe(want.size)
    const [px, py] = crop.position.split(' ').map((s) => parseFloat(s))
    expect(px).toBeCloseTo(want.left, 6)
    expect(py).toBeCloseTo(want.top, 6)
  })

  it('keeps a hostile folder name inside the quoted image address', () => {
    const css = cssUrl(fileSrc('/tmp/a") ; background:red; x("\\b/t.jpg'))
    expect(css.startsWith('url("')).toBe(true)
    expect(css.endsWith('")')).toBe(true)
    expect(css.slice(5, -2)).not.toMatch(/["\\]/)
  })

  it.each([
    [0, false, true, 'Os rostos aparecem aqui ao fim da análise.'],
    [0, true, false, 'Nenhum rosto recorrente encontrado.'],
    [3, true, false, 'Clique nos rostos dos noivos, do aniversariante ou do cliente. Com pessoas-chave, "olhos fechados" passa a valer só para elas.'],
    [3, false, true, ''],
  ])('hint for %i people, manage %s, running %s', (n, manage, running, text) => {
    expect(peopleHint(n, manage, running)).toBe(text)
  })
})

describe('active photo', () => {
  it.each([
    [{ pick: -1, selected: true }, 'Rejeitada'],
    [{ pick: 1, selected: true }, 'Escolhida por você'],
    [{ pick: 0, selected: true }, 'Escolhida pela IA'],
    [{ pick: 0, selected: false }, 'Fora da seleção'],
  ])('decision words of %o', (v, text) => expect(decisionWords(v).text).toBe(text))

  it('stores the empty colour for the colour already shown', () => {
    expect(colorClick('green', 'green')).toBe('')
    expect(colorClick('green', 'red')).toBe('red')
    expect(colorClick(null, 'red')).toBe('red')
  })

  it.each([
    [{ iso: 400, aperture: 2.8, shutter: '1/250', focal: 49.6 }, 'ISO 400 · f/2.8 · 1/250 · 50 mm'],
    [{ aperture: 4 }, 'f/4'],
    [{ aperture: 4.0 }, 'f/4'],
    [{ aperture: 5.6 }, 'f/5.6'],
    [{ aperture: 5.64, shutter: '' }, 'f/5.6'],
    [{}, ''],
  ])('exposure %o', (e, text) => expect(exposureText(e)).toBe(text))

  it.each([[8_400_000, '8.4 MB'], [1_000_000, '1000 KB'], [1_000_001, '1.0 MB'], [512_499, '512 KB']])('%i bytes', (b, text) => {
    expect(fileSizeText(b)).toBe(text)
  })

  it('names the pair and the RAW kind of the file', () => {
    const base = { width: 6000, height: 4000, size: 24_500_000 }
    expect(fileText({ ...base, pairPath: 'a.jpg', isRaw: true })).toBe('6000×4000 · 24.5 MB · RAW+JPEG')
    expect(fileText({ ...base, pairPath: null, isRaw: true })).toBe('6000×4000 · 24.5 MB · RAW')
    expect(fileText({ ...base, pairPath: null, isRaw: false })).toBe('6000×4000 · 24.5 MB')
  })

  it('lists only the details with a value, capture time in UTC, and always the file', () => {
    const at = Date.UTC(2026, 5, 1, 23, 30, 5)
    const lines = detailLines(photo({ exif: { camera: 'Canon EOS R5', lens: null, aperture: 2.8 }, capturedAt: at, size: 2000 }))
    expect(lines.map((l) => l.term)).toEqual(['Câmera', 'Exposição', 'Captura', 'Arquivo'])
    expect(lines[2].value).toBe(captureFormat.format(new Date(at)))
    expect(captureFormat.resolvedOptions().timeZone).toBe('UTC')
    expect(captureText(null)).toBe('')
    expect(detailLines(photo({})).map((l) => l.term)).toEqual(['Arquivo'])
  })

  it('sizes the three measure bars', () => {
    const p = photo({ metrics: metrics(100, { brightness: 0.42 }) })
    const v = { sharpRel: 0.7, blurry: true, warning: 'Muito escura', score: 0.8 } as PhotoVerdict
    expect(measureBars(p, v).map((b) => [b.label, Math.round(b.width * 100) / 100, b.color])).toEqual([
      ['Foco', 50, 'var(--red)'], ['Exposição', 42, 'var(--amber)'], ['Nota IA', 80, 'var(--star)'],
    ])
    expect(measureBars(p, { score: 0, sharpRel: 3 } as PhotoVerdict)[0]).toMatchObject({ width: 100, color: 'var(--green)' })
    expect(measureBars(p, { score: 0 } as PhotoVerdict)[0].width).toBe(0)
    expect(measureBars(photo({}), v)).toEqual([])
  })

  it.each([
    [[face({ w: 0.2, leftEar: 0.1, rightEar: 0.1 }), face({ w: 0.01 }), face({ w: 0.06 })], '3 rostos · olhos fechados, abertos'],
    [[face({ w: 0.04 })], '1 rosto · olhos pequenos demais'],
    [[], ''],
  ])('faces line %#', (faces, text) => expect(facesLine(faces)).toBe(text))

  it('draws a channel as a closed shape from the bottom left to the bottom right', () => {
    const bins = new Array(64).fill(0)
    bins[63] = 1
    const d = histogramPath(bins)
    expect(d.startsWith('M0,40 L0.00,40.00 ')).toBe(true)
    expect(d.endsWith('L100.00,2.00 L100,40 Z')).toBe(true)
    expect(d.split(' L').length).toBe(66)
  })
})
