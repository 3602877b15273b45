// The album session and the login module in the real window, driven through the page's test surface
// (t.session = the session actions, t.auth = the login module) against the real native side.
import { spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { isDeepStrictEqual as same } from 'node:util'
import { check, inPage, journey, makeHome, root, inWindow } from './lib.mjs'
import { startFakeProvider } from './fake_provider.mjs'
import { secret, startKeyring } from './desktop.mjs'

const PHOTOS = join(root, 'ui', 'src', 'assets', 'login')
const NO_MARK = { rating: null, pick: null, color: null }

/** A folder of `n` photos, copies of the login screen's pictures under their own names. */
function shoot(h, name, n) {
  const dir = join(h.home, name)
  mkdirSync(dir)
  for (let i = 0; i < n; i++) copyFileSync(join(PHOTOS, `${String((i % 5) + 1).padStart(2, '0')}.jpg`), join(dir, `IMG_${String(i).padStart(4, '0')}.jpg`))
  return dir
}

async function withWindow(h, fn) {
  await inWindow(h, fn)
}

// Past the login screen without a provider, the face phase off: these journeys are about the marks.
const READY = `
  t.store.state.session = { provider: 'vorn', profile: { name: 'Teste' } }
  t.store.state.faceAnalysis = false`

const OPEN_AND_WAIT = `${READY}
  const album = await t.session.openFolder(t.store, args[0])
  if (!album) throw new Error('open failed: ' + JSON.stringify(t.store.state.toasts))
  while (t.store.state.analysis.running) await new Promise((r) => setTimeout(r, 20))
  return album.id`

const users = (doc) => doc.photos.map((p) => p.user ?? NO_MARK)

// Waits until the page's event loop is free again (the face models load a moment after start-up),
// so that a timing taken next is the page's own and not the start-up's.
const IDLE = `
  for (let calm = 0; calm < 5;) {
    const a = performance.now()
    await new Promise((r) => setTimeout(r, 50))
    calm = performance.now() - a < 60 ? calm + 1 : 0
  }`

journey('marks reach the document', async () => {
  if (!existsSync(join(PHOTOS, '01.jpg'))) return console.log(`SKIP marks (${PHOTOS} is missing; make build prepares it)`)
  const h = makeHome('qx-e2e-marks-')
  const dir = shoot(h, 'shoot', 8)
  await withWindow(h, async (d) => {
    const id = await inPage(d, OPEN_AND_WAIT, dir)
    const r = await inPage(d, `${IDLE}
      const s = t.session, store = t.store
      const sent = () => t.commands.filter((c) => c.name === 'update_photos')
      t.commands.length = 0
      s.pick(store, 1)
      s.rate(store, 3)
      s.color(store, 'green')
      for (const p of store.state.album.photos.slice(1, 4)) s.toggleMarked(store, p.id)
      s.rate(store, 2)
      const t0 = performance.now()
      while (sent().length === 0) await new Promise((r) => setTimeout(r, 2))
      const t1 = performance.now()
      // The chain as it stands ends with that call's answer.
      await s.flushSaves(store)
      const t2 = performance.now()
      await new Promise((r) => setTimeout(r, 800))
      return { calls: sent().map((c) => c.args), debounce: t1 - t0, answer: t2 - t1, total: t2 - t0 }`)
    check('one update_photos 400 ms after the last change', r.calls.length === 1 && r.debounce >= 399,
      JSON.stringify({ n: r.calls.length, debounce: r.debounce }))
    console.log(`   mark to update_photos answer: ${r.total.toFixed(0)} ms (400 ms wait, ${r.answer.toFixed(0)} ms native)`)
    const want = [{ rating: 3, pick: 1, color: 'green' }, ...Array(3).fill({ rating: 2, pick: null, color: null }), ...Array(4).fill(NO_MARK)]
    check('the call carries the whole marks', same(r.calls[0]?.patches.map((p) => p.user), want.slice(0, 4)),
      JSON.stringify(r.calls[0]))
    const doc = h.albumDoc(id)
    check('the document holds the whole user records', same(users(doc), want), JSON.stringify(users(doc)))

    // A mark, home, and the album opened again at once: the page shows what was just saved.
    const again = await inPage(d, `
      const s = t.session, store = t.store
      s.setUser(store, [store.state.album.photos[5].id], { pick: -1 })
      const summary = { id: store.state.album.id, path: store.state.album.path, name: store.state.album.name }
      void s.goHome(store)
      const album = await s.openAlbum(store, summary)
      return album.photos.map((p) => p.user)`)
    want[5] = { rating: null, pick: -1, color: null }
    check('reopened at once, the album shows the same marks', same(again, want), JSON.stringify(again))
  })
})

journey('a mark during the analysis', async () => {
  if (!existsSync(join(PHOTOS, '01.jpg'))) return console.log(`SKIP marks (${PHOTOS} is missing; make build prepares it)`)
  const h = makeHome('qx-e2e-analysis-mark-')
  const dir = shoot(h, 'big', 150)
  await withWindow(h, async (d) => {
    const r = await inPage(d, `${READY}
      const s = t.session, store = t.store
      const album = await s.openFolder(store, args[0])
      if (!album) throw new Error('open failed: ' + JSON.stringify(store.state.toasts))
      const target = album.photos[40].id
      const during = store.state.analysis.running && store.state.analysis.phase === 'images'
      const shown = store.state.album
      // Marks keep coming until the answer: the debounce holds their save back, so the native side
      // answers with the album as it read it, without them.
      let rating = 0
      while (store.state.album === shown && store.state.analysis.running) {
        rating = (rating % 5) + 1
        s.setUser(store, [target], { pick: -1, color: 'blue', rating })
        await new Promise((r) => setTimeout(r, 100))
      }
      const savedBeforeAnswer = t.commands.some((c) => c.name === 'update_photos' && c.args.patches.some((p) => p.id === target))
      while (store.state.analysis.running) await new Promise((r) => setTimeout(r, 20))
      const p = store.state.album.photos.find((q) => q.id === target)
      await s.flushSaves(store)
      return { id: album.id, target, during, savedBeforeAnswer, rating, user: p.user, replaced: store.state.album.photos.every((q) => q.metrics != null),
        answered: t.commands.some((c) => c.name === 'analyze_album') }`, dir)
    check('the marks were made while the image phase ran, their save still queued at the answer',
      r.during && r.answered && r.savedBeforeAnswer === false, JSON.stringify(r))
    check('the analysis answer replaced the album', r.replaced, JSON.stringify(r))
    const want = { rating: r.rating, pick: -1, color: 'blue' }
    check('the mark is still in the page', same(r.user, want), JSON.stringify(r.user))
    const stored = h.albumDoc(r.id).photos.find((p) => p.id === r.target)
    check('and in the document afterwards', same(stored.user, want) && stored.metrics != null,
      JSON.stringify(stored.user))
  })
})

journey('login contract', async () => {
  for (const tool of ['gnome-keyring-daemon', 'secret-tool', 'dbus-send']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return console.log(`SKIP login contract (${tool} is not installed)`)
  }
  const VORN_TOKEN = 'vorn-access-3b9f'
  const MOVELA_TOKEN = 'movela-access-77c1'
  const MOVELA_REFRESH = 'movela-refresh-d40e'
  const movelaAccount = { user: { first_name: 'Ana', last_name: 'Lima', email: 'ana@ex.com' }, tenant: { name: 'Estúdio Sol' } }
  const vorn = await startFakeProvider({
    'POST /api/quillarix/auth/login': { status: 200, body: { token: VORN_TOKEN, user: { nome: 'Bia', emailUsuario: 'bia@ex.com' } } },
  })
  const movela = await startFakeProvider({
    'POST /api/membership/auth/login': { status: 200, body: { data: { access_token: MOVELA_TOKEN, refresh_token: MOVELA_REFRESH, ...movelaAccount } } },
    'GET /api/membership/auth/me': { status: 200, body: { data: { ...movelaAccount, user: { ...movelaAccount.user, avatar_url: 'https://a/x.png' } } } },
  })
  const h = makeHome('qx-e2e-login-')
  h.env.QUILLARIX_API_VORN = vorn.url
  h.env.QUILLARIX_API_MOVELA = movela.url
  const keyring = await startKeyring(h)
  const sessionFile = join(h.dataDir, 'session.json')
  try {
    await withWindow(h, async (d, driver) => {
      const v = await inPage(d, `return await t.auth.vornClient.login('bia', 'pw')`)
      const vr = vorn.requests.at(-1)
      check('vorn login request', vr && vr.method === 'POST' && vr.path === '/api/quillarix/auth/login' &&
        vr.raw === '{"password":"pw","user":"bia"}' && vr.headers['content-type'] === 'application/json' &&
        vr.headers.authorization === undefined && vr.headers['user-agent'] === 'Quillarix/1.0.0', JSON.stringify(vr))
      check('vorn login gives the session', v?.session?.provider === 'vorn' && v.session.profile.name === 'Bia', JSON.stringify(v))
      const file = readFileSync(sessionFile, 'utf8')
      const stored = JSON.parse(file)
      check('session.json holds provider, profile and savedAt only', JSON.stringify(Object.keys(stored)) === '["provider","profile","savedAt"]' &&
        stored.provider === 'vorn' && !file.includes(VORN_TOKEN), file)
      check('the access token is in the credential store, no refresh token', secret(h, 'access_token') === VORN_TOKEN &&
        secret(h, 'refresh_token') === null, `${secret(h, 'access_token')} ${secret(h, 'refresh_token')}`)

      const m = await inPage(d, `return await t.auth.movelaClient.login('ana', 'pw')`)
      const mr = movela.requests.at(-1)
      check('movela login request', mr && mr.method === 'POST' && mr.path === '/api/membership/auth/login' &&
        mr.raw === '{"password":"pw","username":"ana"}' && mr.headers.authorization === undefined, JSON.stringify(mr))
      check('movela login gives the session', m?.session?.provider === 'movela' && m.session.profile.name === 'Ana Lima' &&
        m.session.profile.org === 'Estúdio Sol', JSON.stringify(m))
      check('both movela tokens are in the credential store', secret(h, 'access_token') === MOVELA_TOKEN &&
        secret(h, 'refresh_token') === MOVELA_REFRESH)
      const file2 = readFileSync(sessionFile, 'utf8')
      check('session.json has no token', !file2.includes(MOVELA_TOKEN) && !file2.includes(MOVELA_REFRESH), file2)
      const leaked = await inPage(d, `return JSON.stringify(t.store.state) + JSON.stringify(Object.entries(localStorage))`)
      check('no token in the store or local storage', ![VORN_TOKEN, MOVELA_TOKEN, MOVELA_REFRESH].some((k) => leaked.includes(k)))

      // A second run restores the session, checked once against the provider.
      await d.quit()
      const d2 = await driver.session()
      try {
        const restored = await inPage(d2, `return await t.auth.restoreSession()`)
        const me = movela.requests.at(-1)
        check('the check sends the stored token', me.method === 'GET' && me.path === '/api/membership/auth/me' &&
          me.headers.authorization === `Bearer ${MOVELA_TOKEN}` && me.raw === '' && me.headers['content-type'] === undefined, JSON.stringify(me))
        check('a second run restores the session online', restored?.provider === 'movela' && restored.offline === false &&
          restored.profile.avatar === 'https://a/x.png' && restored.profile.name === 'Ana Lima', JSON.stringify(restored))
        await movela.stop()
        const offline = await inPage(d2, `return await t.auth.restoreSession()`)
        check('with the provider stopped it is restored offline', offline?.offline === true && offline.profile.name === 'Ana Lima',
          JSON.stringify(offline))
        await inPage(d2, `await t.auth.logout(); return null`)
        check('logout removes both credential-store entries', secret(h, 'access_token') === null && secret(h, 'refresh_token') === null)
        check('and the session file', !existsSync(sessionFile))
      } finally {
        await d2.quit().catch(() => {})
      }
    })
  } finally {
    keyring.kill()
    await vorn.stop()
    await movela.stop().catch(() => {})
  }
})
