import { after, before } from 'node:test'
import assert from 'node:assert/strict'
import { isDeepStrictEqual } from 'node:util'
import { startServer } from './server.mjs'
import { launch } from './browser.mjs'

// What the frame's and the login screen's page tests add to the stand-in native side: a login
// session store, a fake provider table for `auth_api`, album documents, and small page helpers.

/**
 * Session commands and `auth_api` on `native`. `stored` is the session `session_load` returns.
 * `reply(provider, method, path, answer)` sets the provider's answer for one request: an ApiReply
 * {status, body}, a function (body, call) returning one (or a promise, or fail(text) from native.mjs
 * for a rejected command). Requests without an answer get status 404.
 */
export function fakeProviders(native, { stored = null } = {}) {
  const routes = new Map()
  const state = { session: stored, saves: [], clears: 0 }
  native.handlers.session_load = () => state.session
  native.handlers.session_save = (args) => {
    state.saves.push(args)
    state.session = { provider: args.provider, profile: args.profile, savedAt: 1 }
    return null
  }
  native.handlers.session_clear = () => {
    state.clears++
    state.session = null
    return null
  }
  native.handlers.auth_api = ({ call }) => {
    const answer = routes.get(`${call.provider} ${call.method} ${call.path}`)
    if (answer === undefined) return { status: 404, body: { message: 'not found' } }
    return typeof answer === 'function' ? answer(call.body, call) : answer
  }
  return {
    state,
    reply(provider, method, path, answer) { routes.set(`${provider} ${method} ${path}`, answer) },
    /** The `auth_api` calls to a path (a text, or a pattern), in order. */
    calls: (path) => native.named('auth_api').map((c) => c.args.call)
      .filter((c) => (typeof path === 'string' ? c.path === path : path.test(c.path))),
  }
}

let seq = 0

/** An album document as the native store keeps it, with `n` plain photos. */
export function albumDoc({ id = 'a' + ++seq, name = 'Casamento', path = '/fotos/' + id, n = 3, cull = null } = {}) {
  const photos = Array.from({ length: n }, (_, i) => {
    const file = `IMG_${String(i + 1).padStart(4, '0')}.jpg`
    return {
      id: `${id}-${i + 1}`, name: file, relPath: file, path: `${path}/${file}`, ext: 'jpg', isRaw: false,
      pairPath: null, size: 1000, mtime: i, width: 6000, height: 4000, capturedAt: null, exif: null,
      thumb: null, preview: null, metrics: null, faces: null, user: { rating: null, pick: null, color: null },
      edit: null, editedThumb: null, mask: null, error: null,
    }
  })
  return {
    id, name, path, photoCount: n, createdAt: 0, updatedAt: 0, analyzedAt: null, analysisMs: null, cover: null,
    photos, cull,
  }
}

/** `open_folder` answering the album whose `path` is the folder, else a failure text. */
export function openFolderFrom(native, docs, fail) {
  native.handlers.open_folder = ({ path }) => {
    const doc = docs.find((d) => d.path === path)
    if (!doc) return fail('pasta não encontrada')
    // Scanned albums are stored, as the native side does, so later commands find them.
    native.albums.set(doc.id, JSON.parse(JSON.stringify(doc)))
    return JSON.parse(JSON.stringify(doc))
  }
}

/** A profile as the login module stores it. */
export const profile = (over = {}) => ({ name: 'Ana Souza', email: 'ana@example.com', avatar: null, org: null, ...over })

/** Reads store fields in the page. */
export const storeState = (page, keys) =>
  page.evaluate((ks) => {
    const s = window.__qxTest.store.state
    return Object.fromEntries(ks.map((k) => [k, s[k] instanceof Set ? [...s[k]] : JSON.parse(JSON.stringify(s[k] ?? null))]))
  }, keys)

/** Sets store fields in the page (sets given as arrays). */
export const setState = (page, values) =>
  page.evaluate((v) => {
    const s = window.__qxTest.store.state
    for (const [k, x] of Object.entries(v)) s[k] = s[k] instanceof Set ? new Set(x) : x
  }, values)

/** Presses a key and tells whether the page prevented its default action. */
export async function pressKey(page, key) {
  await page.evaluate(() => {
    window.__lastKey = null
    if (window.__keySpy) return
    window.__keySpy = true
    // Listening after the page's own handler: the modifiers' own presses are not the key asked for.
    window.addEventListener('keydown', (e) => {
      if (!['Control', 'Meta', 'Shift', 'Alt'].includes(e.key)) window.__lastKey = e
    })
  })
  await page.keyboard.press(key)
  return page.evaluate(() => window.__lastKey?.defaultPrevented ?? null)
}

const T0 = new Date('2026-03-02T12:00:00Z').getTime()

/** Before the page loads (a context's `init`): Playwright's fake clock, paused, so that only `tick` moves time. */
export async function pausedClock(context) {
  await context.clock.install({ time: T0 })
  await context.clock.pauseAt(T0 + 1000)
}

/** Moves the paused clock on, then lets the page's real work (requests, paints) catch up. */
export async function tick(page, ms) {
  await page.clock.runFor(ms)
  await page.waitForTimeout(80)
}

/** Waits until `check()` (run in Node) holds; works under a paused clock, unlike animation-frame polling. */
export async function until(page, check, what = 'condition', ms = 30_000) {
  const end = Date.now() + ms
  while (!(await check())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what)
    await page.waitForTimeout(25)
  }
}

/**
 * Reads `read()` until it deep-equals `expected`, then asserts it: for values the page reaches a
 * little later (a transition, an answer on its way), and polled from Node like `until`.
 */
export async function settles(page, read, expected, message, ms = 30_000) {
  const end = Date.now() + ms
  let got
  while (!isDeepStrictEqual(got = await read(), expected) && Date.now() < end) await page.waitForTimeout(25)
  assert.deepEqual(got, expected, message)
}

/**
 * Waits until no element matching `selector` has a CSS transition or animation running. Reading
 * the animations brings the styles up to date first, so a change not yet styled counts as running.
 */
export const transitionsDone = (page, selector, ms = 30_000) => until(page, () => page.evaluate((sel) =>
  [...document.querySelectorAll(sel)].every((e) => e.getAnimations().every((a) => a.playState !== 'running')), selector),
'the transitions of ' + selector, ms)

/** Sends the page's queued photo saves at once and waits until every save so far has answered. */
export const savesDone = (page) => page.evaluate(() => window.__qxTest.session.flushSaves(window.__qxTest.store))

/**
 * Installs Playwright's clock in a loaded page and pauses it `ahead` ms past the page's own time:
 * an installed clock goes on from this process's time, which a busy machine can put behind the
 * page's, and the page's time moves on while the pause is asked for, so a pause that lands in the
 * past is asked again.
 */
export async function pauseClock(page, ahead = 1000) {
  await page.clock.install()
  for (let tries = 0; ; tries++) {
    const now = Math.max(Date.now(), await page.evaluate(() => Date.now()))
    try {
      await page.clock.pauseAt(now + ahead)
      return
    } catch (e) {
      if (tries === 4 || !/fast-forward to the past/.test(String(e))) throw e
    }
  }
}

/** One server and one browser for a suite; pages opened by the tests go into `open` and are closed at the end. */
export function browserSuite() {
  const env = { server: null, browser: null, open: [] }
  before(async () => {
    env.server = await startServer({})
    env.browser = await launch()
  })
  after(async () => {
    for (const t of env.open) await t.close().catch(() => {})
    await env.browser?.close()
    await env.server?.close()
  })
  return env
}
