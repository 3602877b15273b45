import { describe, expect, it, vi } from 'vitest'
import {
  avatarUrl, dropFolder, handleDrop, initials, onceGuard, providerLine, searchHint, startSequence, type StartDeps,
} from '../../src/screens/frame'

describe('initials', () => {
  it.each([
    ['Ana Maria Souza', '', 'AS'],
    ['  ana   souza ', '', 'AS'],
    ['ana', '', 'A'],
    ['', 'joão pedro', 'JP'],
    [null, 'zé', 'Z'],
    ['', 'zé maria', 'ZM'],
    ['', '', 'P'],
    ['   ', '', 'P'],
    [undefined, undefined, 'P'],
    ['élodie\tbrandão', '', 'ÉB'],
    ['😀 smile', '', '😀S'],
  ])('%j / %j -> %s', (name, userName, expected) => {
    expect(initials(name, userName)).toBe(expected)
  })
})

describe('providerLine', () => {
  it.each([
    ['movela', 'Estúdio Luz', 'Movela · Estúdio Luz'],
    ['vorn', null, 'vorn'],
    ['vorn', '', 'vorn'],
    ['other', 'X', ' · X'],
    ['toString', null, ''],
  ])('%s / %j -> %j', (p, org, expected) => {
    expect(providerLine(p, org)).toBe(expected)
  })
})

describe('avatarUrl', () => {
  it.each([
    ['https://cdn.example/a.png', 'https://cdn.example/a.png'],
    ['http://cdn.example/a.png', null],
    ['file:///etc/passwd', null],
    ['data:image/png;base64,AAAA', null],
    ['/relative.png', null],
    ['javascript:alert(1)', null],
    [null, null],
  ])('%j -> %j', (v, expected) => {
    expect(avatarUrl(v)).toBe(expected)
  })
})

describe('dropFolder', () => {
  it.each([
    ['/fotos/festa/IMG_0001.CR2', '/fotos/festa'],
    ['/fotos/Festa.2024', '/fotos'],
    ['/fotos/Festa', '/fotos/Festa'],
    ['/fotos/a.jpeg', '/fotos'],
    ['/fotos/a.b', '/fotos/a.b'],
    ['/fotos/arquivo.abcdef', '/fotos/arquivo.abcdef'],
    ['C:\\Fotos\\Casamento\\DSC_1.NEF', 'C:\\Fotos\\Casamento'],
    ['IMG.jpg', 'IMG.jpg'],
  ])('%s -> %s', (path, expected) => {
    expect(dropFolder(path)).toBe(expected)
  })
})

describe('handleDrop', () => {
  function deps(session = true) {
    return { hasSession: () => session, setZone: vi.fn(), openFolder: vi.fn() }
  }
  it('shows the zone while dragging and opens the first dropped path', () => {
    const d = deps()
    handleDrop('enter', { paths: ['/a'] }, d)
    handleDrop('over', null, d)
    handleDrop('leave', null, d)
    handleDrop('drop', { paths: ['/fotos/x/IMG_1.CR3', '/other'] }, d)
    handleDrop('drop', { paths: [] }, d)
    handleDrop('drop', null, d)
    expect(d.setZone.mock.calls).toEqual([[true], [true], [false], [false], [false], [false]])
    expect(d.openFolder.mock.calls).toEqual([['/fotos/x']])
  })
  it('does nothing without a session', () => {
    const d = deps(false)
    handleDrop('enter', null, d)
    handleDrop('drop', { paths: ['/a'] }, d)
    expect(d.setZone).not.toHaveBeenCalled()
    expect(d.openFolder).not.toHaveBeenCalled()
  })
})

describe('startSequence', () => {
  function deps(over: Partial<StartDeps> = {}) {
    const log: string[] = []
    const timers: [() => void, number][] = []
    const d: StartDeps = {
      startupFolder: async () => { log.push('folder?'); return '/x' },
      openFolder: async (p) => { await Promise.resolve(); log.push('open ' + p) },
      startupView: async () => { log.push('view?'); return 'compare' },
      showView: (v) => log.push('show ' + v),
      loadModels: async () => { log.push('models') },
      later: (fn, ms) => { log.push('later ' + ms); timers.push([fn, ms]) },
      ...over,
    }
    return { d, log, timers }
  }

  it('opens the start-up folder, then shows the start-up view, then warms the models 800 ms later', async () => {
    const { d, log, timers } = deps()
    await startSequence(d)
    expect(log).toEqual(['folder?', 'open /x', 'view?', 'show compare', 'later 800'])
    timers[0][0]()
    await Promise.resolve()
    expect(log.at(-1)).toBe('models')
  })

  it.each([
    ['no folder', { startupFolder: async (): Promise<string | null> => null }, ['later 800']],
    ['a failing folder query', { startupFolder: (): Promise<string> => Promise.reject(new Error('x')) }, ['later 800']],
    ['a failing view query', { startupView: (): Promise<string> => Promise.reject(new Error('x')) }, ['open /x', 'later 800']],
    ['no view', { startupView: async (): Promise<string> => '' }, ['open /x', 'later 800']],
  ] as const)('%s', async (_, over, expected) => {
    const { d, log, timers } = deps(over as Partial<StartDeps>)
    await startSequence(d)
    expect(log.filter((l) => !l.endsWith('?'))).toEqual(expected)
    // A failing model load is ignored.
    d.loadModels = () => Promise.reject(new Error('no webgl'))
    expect(() => timers[0][0]()).not.toThrow()
  })

  it('runs once however often it is asked', async () => {
    const run = vi.fn(async () => {})
    const start = onceGuard(run)
    await Promise.all([start(), start()])
    await start()
    expect(run).toHaveBeenCalledTimes(1)
  })
})

describe('searchHint', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', '⌘K'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Ctrl K'],
  ])('%s -> %s', (ua, expected) => {
    expect(searchHint(ua)).toBe(expected)
  })
})
