import { afterEach, describe, expect, it, vi } from 'vitest'

// The client registers window.__qx on import, as the page does.
;(globalThis as any).window = globalThis
const client = await import('../src/native/client')
const { api, fileSrc, formatDuration, invoke, on } = client

type Sent = { url: string; init: RequestInit }
function fakeFetch(reply: () => Response): Sent[] {
  const sent: Sent[] = []
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push({ url, init })
    return reply()
  })
  return sent
}
const sentArgs = (s: Sent) => JSON.parse(new TextDecoder().decode(s.init.body as Uint8Array))

afterEach(() => vi.unstubAllGlobals())

describe('invoke', () => {
  it('posts the arguments as bytes, never as a Blob, to the command path', async () => {
    const sent = fakeFetch(() => new Response('{"ok":1}', { status: 200 }))
    expect(await invoke('get_album', { id: 'a b' })).toEqual({ ok: 1 })
    expect(sent[0].url).toBe('/__ipc/get_album')
    expect(sent[0].init.method).toBe('POST')
    expect(sent[0].init.body).toBeInstanceOf(Uint8Array)
    expect(sent[0].init.body).not.toBeInstanceOf(Blob)
    expect(sentArgs(sent[0])).toEqual({ id: 'a b' })
  })

  it('rejects with the native text itself', async () => {
    fakeFetch(() => new Response('Command nope not found', { status: 404 }))
    await expect(invoke('nope')).rejects.toBe('Command nope not found')
  })

  it('returns raw bytes for a bytes reply', async () => {
    fakeFetch(() => new Response(new Uint8Array([0xff, 0xd8, 0, 7]), { status: 200, headers: { 'X-QX-Reply': 'bytes' } }))
    const bytes = await api.readCached('/c/t.jpg')
    expect(bytes).toBeInstanceOf(Uint8Array)
    expect([...bytes]).toEqual([0xff, 0xd8, 0, 7])
  })
})

describe('api', () => {
  it.each([
    ['analyzeAlbum without force', () => api.analyzeAlbum('a'), 'analyze_album', { id: 'a', force: false }],
    ['addAnalysisTime rounds', () => api.addAnalysisTime('a', 1234.5), 'add_analysis_time', { id: 'a', ms: 1235 }],
    ['saveMask sends a byte list', () => api.saveMask('a', 'p', new Uint8Array([137, 80])), 'save_mask',
      { id: 'a', photoId: 'p', png: [137, 80] }],
    ['openInApp keys', () => api.openInApp('/usr/bin/x', ['/f']), 'open_in_app', { appPath: '/usr/bin/x', paths: ['/f'] }],
    ['no-argument command sends none', () => api.listAlbums(), 'list_albums', {}],
  ])('%s', async (_n, call, cmd, args) => {
    const sent = fakeFetch(() => new Response('null', { status: 200 }))
    await call()
    expect(sent[0].url).toBe('/__ipc/' + cmd)
    expect(sentArgs(sent[0])).toEqual(args)
  })
})

describe('album answers', () => {
  const album = { id: 'a', photos: [{ id: 'p', faces: [{ w: 0.2, descriptor: [0.1234, -0.5], landmarks: [] }] }] }

  it.each([
    ['getAlbum', () => api.getAlbum('a')],
    ['openFolder', () => api.openFolder('/f')],
    ['analyzeAlbum', () => api.analyzeAlbum('a')],
  ])('%s asks for the packed form and reads it', async (_n, call) => {
    const { packAlbum } = await import('./page/harness/album-form.mjs')
    const sent = fakeFetch(() => new Response(new Uint8Array(packAlbum(album)), { status: 200, headers: { 'X-QX-Reply': 'bytes' } }))
    expect(await call()).toEqual(album)
    expect((sent[0].init.headers as Record<string, string>).Accept).toBe('application/x-quillarix-album')
  })

  it('takes a JSON album from a native side that answers JSON', async () => {
    fakeFetch(() => new Response(JSON.stringify(album), { status: 200 }))
    expect(await api.getAlbum('a')).toEqual(album)
  })
})

describe('events', () => {
  it('delivers {payload} to listeners until they unlisten', async () => {
    const got: unknown[] = []
    const off = await on('photo-analyzed', (e) => got.push(e.payload))
    window.__qx!.emit('photo-analyzed', { id: 1 })
    window.__qx!.emit('other', { id: 2 })
    off()
    window.__qx!.emit('photo-analyzed', { id: 3 })
    expect(got).toEqual([{ id: 1 }])
  })
})

describe('fileSrc and formatDuration', () => {
  it('maps paths to the file route', () => {
    expect(fileSrc('')).toBe('')
    expect(fileSrc(undefined)).toBe('')
    expect(fileSrc('/c/a b/t.jpg')).toBe('/__file/%2Fc%2Fa%20b%2Ft.jpg')
    // a re-analysed album's pictures get a new address; the shell reads only the path
    expect(fileSrc('/c/t.jpg', 1797439147126)).toBe('/__file/%2Fc%2Ft.jpg?v=1797439147126')
    expect(fileSrc('/c/t.jpg', null)).toBe('/__file/%2Fc%2Ft.jpg')
    expect(fileSrc('/c/t.jpg', 0)).toBe('/__file/%2Fc%2Ft.jpg')
  })

  it.each([
    [0, '—'],
    [undefined, '—'],
    [59_400, '59 s'],
    [59_500, '1 min 00 s'],
    [3_725_000, '62 min 05 s'],
  ])('%s ms is %s', (ms, text) => expect(formatDuration(ms)).toBe(text))
})
