import { describe, expect, it } from 'vitest'
import { accountLine, modSign, shortcutSections, versionLine } from '../../src/screens/dialogs'

describe('shortcut sheet', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', ['⌘ K', '⌘ A', '⌘ ⇧ C / V', '⌘ E']],
    ['Mozilla/5.0 (X11; Linux x86_64)', ['Ctrl K', 'Ctrl A', 'Ctrl ⇧ C / V', 'Ctrl E']],
  ])('modifier keys under %s', (ua, keys) => {
    const all = shortcutSections(modSign(ua)).flatMap((s) => s.lines.map((l) => l.keys))
    for (const k of keys) expect(all).toContain(k)
    expect(all.filter((k) => /⌘|Ctrl/.test(k))).toHaveLength(4)
  })

  it('has the three sections and no line for the grid arrows', () => {
    const sections = shortcutSections('Ctrl')
    expect(sections.map((s) => [s.label, s.lines.length])).toEqual([['Navegação', 7], ['Seleção', 7], ['Ferramentas', 9]])
    const keys = sections.flatMap((s) => s.lines.map((l) => l.keys))
    expect(keys.some((k) => /[↑↓]/.test(k))).toBe(false)
    expect(keys).toContain('\\')
  })
})

describe('settings texts', () => {
  it.each([
    ['ana@x.com', 'movela', 'ana@x.com · conta Movela'],
    ['ana@x.com', 'vorn', 'ana@x.com · conta vorn'],
    [undefined, 'other', ' · conta vorn'],
  ])('account %s %s', (email, provider, text) => expect(accountLine(email, provider)).toBe(text))

  it('runs the version straight into the rest when it has not arrived', () => {
    expect(versionLine('')).toBe('Quillarix  · seleção e edição com IA local · os originais nunca são alterados.')
    expect(versionLine('1.2.0').startsWith('Quillarix 1.2.0 · seleção')).toBe(true)
  })
})
