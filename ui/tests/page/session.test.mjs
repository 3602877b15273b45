// The album session in Chromium against the stand-in native side: marks reaching the document in one
// call, reopening right after leaving, and a mark made while the image phase runs.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { DIST, startServer } from './harness/server.mjs'
import { createNative, fail } from './harness/native.mjs'
import { launch, missing, openPage } from './harness/browser.mjs'

const DEMO = fileURLToPath(new URL('../../node_modules/@vladmandic/face-api/demo/', import.meta.url))
const skip = missing(DIST)
if (skip) console.log('page tests: SKIP (' + skip + ')')

const NO_MARK = { rating: null, pick: null, color: null }

/** A stored album of `n` photos whose thumbnails are the face library's samples; `analysed` gives them metrics. */
function storedAlbum(id, cache, n, analysed = true) {
  const photos = Array.from({ length: n }, (_, i) => ({
    id: `${id}-${i}`, name: `IMG_${i}.jpg`, relPath: `IMG_${i}.jpg`, path: `/shoot/${id}/IMG_${i}.jpg`, ext: 'jpg',
    isRaw: false, pairPath: null, size: 1000, mtime: 1_700_000_000_000 + i * 1000, width: 800, height: 600,
    capturedAt: 1_700_000_000_000 + i * 1000, exif: null,
    thumb: analysed ? join(cache, `sample${(i % 6) + 1}.jpg`) : null, preview: null,
    metrics: analysed ? { sharpness: 100 + i * 7, sharpnessGlobal: 50, brightness: 0.5, contrast: 0.2, highlights: 0.01, shadows: 0.05,
      hash: (i * 2654435761 >>> 0).toString(16).padStart(16, '0') } : null,
    faces: [], user: { ...NO_MARK }, edit: null, editedThumb: null, mask: null, error: null,
  }))
  return { id, name: id, path: `/shoot/${id}`, photoCount: n, createdAt: 0, updatedAt: 0, analyzedAt: null,
    analysisMs: null, cover: null, photos, cull: { mode: 'custom' } }
}

describe('album session in Chromium', { skip: skip ?? false }, () => {
  let cache, server, native, browser, tab
  const page = () => tab.page
  const run = (fn, arg) => page().evaluate(fn, arg)
  const until = async (what, ok, ms = 30_000) => {
    const end = Date.now() + ms
    while (!(await ok())) {
      if (Date.now() > end) throw new Error('timed out waiting for ' + what)
      await new Promise((r) => setTimeout(r, 20))
    }
  }

  before(async () => {
    cache = mkdtempSync(join(tmpdir(), 'qx-session-'))
    for (const n of [1, 2, 3, 4, 5, 6]) copyFileSync(join(DEMO, `sample${n}.jpg`), join(cache, `sample${n}.jpg`))
    server = await startServer({ cacheDir: cache })
    browser = await launch()
    native = createNative({ cacheDir: cache })
    // A scan keeps what the document knows, as the native side does.
    native.handlers.open_folder = ({ path }) => [...native.albums.values()].find((a) => a.path === path) ?? fail('pasta inválida')
    native.handlers.session_load = () => null
    tab = await openPage(browser, { origin: server.origin, native })
    await page().waitForFunction(() => window.__qxTest?.session)
    // Past the login screen: the album screen shows what the actions do.
    await run(() => { window.__qxTest.store.state.session = { provider: 'vorn', profile: { name: 'Ana' } } })
  })
  after(async () => {
    await tab?.close()
    await browser?.close()
    await server?.close()
    if (cache) rmSync(cache, { recursive: true, force: true })
  })

  it('sends the marks in one call 400 ms after the last and reopens the album with them', async () => {
    const doc = storedAlbum('a', cache, 8)
    native.albums.set('a', doc)
    await run((path) => window.__qxTest.session.openFolder(window.__qxTest.store, path), doc.path)
    assert.equal(await run(() => window.__qxTest.store.state.screen), 'album')

    const sentAt = await run(async () => {
      const { store, session: s } = window.__qxTest
      s.pick(store, 1)
      s.rate(store, 3)
      s.color(store, 'green')
      const ids = store.state.album.photos.slice(1, 4).map((p) => p.id)
      for (const id of ids) s.toggleMarked(store, id)
      s.rate(store, 2)
      return performance.now()
    })
    await until('the save', async () => native.named('update_photos').length > 0)
    const waited = (await run(() => performance.now())) - sentAt
    assert.ok(waited >= 400, `sent after ${waited} ms`)
    await new Promise((r) => setTimeout(r, 600))
    // The document is read once the save has answered, not when it arrived.
    await run(() => window.__qxTest.session.flushSaves(window.__qxTest.store))
    const saves = native.named('update_photos')
    assert.equal(saves.length, 1)
    assert.deepEqual(saves[0].args, {
      id: 'a',
      patches: [
        { id: 'a-0', user: { rating: 3, pick: 1, color: 'green' } },
        { id: 'a-1', user: { rating: 2, pick: null, color: null } },
        { id: 'a-2', user: { rating: 2, pick: null, color: null } },
        { id: 'a-3', user: { rating: 2, pick: null, color: null } },
      ],
    })
    const stored = native.albums.get('a').photos.map((p) => p.user)
    assert.deepEqual(stored.slice(0, 5), [
      { rating: 3, pick: 1, color: 'green' }, ...Array(3).fill({ rating: 2, pick: null, color: null }), NO_MARK,
    ])
    await tab.shot('session', 'marked')

    // Leave with a save held back, and open again at once: the scan waits for the save.
    const held = native.hold('update_photos')
    await run(() => {
      const { store, session: s } = window.__qxTest
      s.setUser(store, [store.state.album.photos[4].id], { pick: -1 })
      s.goHome(store)
      window.__reopened = s.openAlbum(store, { id: 'a', path: '/shoot/a', name: 'a' })
    })
    await until('the held save', async () => native.named('update_photos').length === 2)
    await new Promise((r) => setTimeout(r, 200))
    assert.equal(native.named('open_folder').length, 1, 'the scan waited for the save')
    held.resolve(native.handlers.update_photos(native.named('update_photos')[1].args))
    await run(() => window.__reopened)
    assert.equal(native.named('open_folder').length, 2)
    const shown = await run(() => window.__qxTest.store.state.album.photos.slice(0, 5).map((p) => p.user))
    assert.deepEqual(shown, [...stored.slice(0, 4), { rating: null, pick: -1, color: null }])
  })

  it('keeps a mark made while the image phase runs, in the page and then in the document', async () => {
    const doc = storedAlbum('b', cache, 6, false)
    native.albums.set('b', doc)
    native.calls.length = 0
    const held = native.hold('analyze_album')
    await run((path) => window.__qxTest.session.openFolder(window.__qxTest.store, path), doc.path)
    await until('the analysis', async () => native.named('analyze_album').length === 1)
    await run(() => {
      const { store, session: s } = window.__qxTest
      store.state.activeId = store.state.album.photos[2].id
      s.pick(store, -1)
    })
    // The native side read the album before the mark reached it.
    held.resolve(storedAlbum('b', cache, 6, true))
    await until('the answer', () => run(() => window.__qxTest.store.state.album.photos.every((p) => p.thumb)))
    const page2 = await run(() => {
      const { store } = window.__qxTest
      const p = store.state.album.photos[2]
      return { user: p.user, selected: store.ai.value.byId.get(p.id).selected }
    })
    assert.deepEqual(page2, { user: { rating: null, pick: -1, color: null }, selected: false })
    await until('the save', async () => native.named('update_photos').length === 1)
    await run(() => window.__qxTest.session.flushSaves(window.__qxTest.store))
    assert.deepEqual(native.albums.get('b').photos[2].user, { rating: null, pick: -1, color: null })
  })
})
