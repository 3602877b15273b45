import { describe, expect, it } from 'vitest'
import { albumDateFormat, albumInfo, analysed, removalNotice, renameTo } from '../../src/screens/home'

describe('album card info line', () => {
  const at = Date.UTC(2026, 2, 9, 12)
  const date = albumDateFormat.format(new Date(at))
  it.each([
    [{ photoCount: 12, updatedAt: at, analysisMs: null }, `12 fotos · ${date}`],
    [{ photoCount: 1, updatedAt: at, analysisMs: 0 }, `1 fotos · ${date}`],
    [{ photoCount: 30, updatedAt: at, analysisMs: 75_000 }, `30 fotos · ${date} · IA em 1 min 15 s`],
    [{ photoCount: 30, updatedAt: at, analysisMs: 4_400 }, `30 fotos · ${date} · IA em 4 s`],
  ])('%o', (a, text) => expect(albumInfo(a)).toBe(text))

  it('formats the day with two digits, the month abbreviated and the full year', () => {
    const parts = albumDateFormat.formatToParts(new Date(Date.UTC(2026, 0, 5, 12)))
    expect(parts.find((p) => p.type === 'day')?.value).toBe('05')
    expect(parts.find((p) => p.type === 'year')?.value).toBe('2026')
    expect(parts.find((p) => p.type === 'month')?.value).toMatch(/^jan/)
  })

  it('tells an analysed album from one never analysed', () => {
    expect(analysed({ analyzedAt: null })).toBe(false)
    expect(analysed({ analyzedAt: 1_700_000_000_000 })).toBe(true)
  })
})

describe('rename', () => {
  it.each([
    ['Casamento', 'Casamento', null],
    ['Casamento', '', null],
    ['Casamento', '   ', null],
    ['Casamento', '  Casamento ', null],
    ['Casamento', '  Festa  ', 'Festa'],
  ])('%s -> %j gives %j', (current, typed, sent) => expect(renameTo(current, typed)).toBe(sent))

  it('quotes the album name in the removal notice', () => {
    expect(removalNotice('<b>x</b>')).toBe('"<b>x</b>" saiu da lista. As fotos originais continuam na pasta.')
  })
})
