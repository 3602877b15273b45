// The stand-in native side: answers the page's commands (POST /__ipc/<name>, JSON arguments) speaking
// the shell's bridge protocol, and sends events as the shell does (window.__qx.emit). Every call is
// recorded with its arguments, in order. The commands reach it through the page's own server
// (server.mjs), as a local server would answer them: a cookie of the browser context names the
// native side that answers that context's pages.
import { randomUUID } from 'node:crypto'
import { readFile, realpath } from 'node:fs/promises'
import { sep } from 'node:path'
import { PACKED_ALBUM_TYPE, packAlbum } from './album-form.mjs'

export const NATIVE_COOKIE = 'qx-native'
const installed = new Map()

/** The native side installed under a cookie value, if any. */
export const nativeNamed = (id) => installed.get(id)

const GRANTED = new Set([
  'platform.app.version', 'platform.dialog.pickFolder', 'platform.fileManager.reveal',
  'platform.window.startDrag', 'platform.window.toggleMaximize',
])

export class Failure {
  constructor(text) { this.text = text }
}

/** A failure answer: status 400 with the native text. */
export const fail = (text) => new Failure(text)

/** An answer already written as JSON text (a large album made once, not per call). */
export class JsonText {
  constructor(text) { this.text = text }
}

// A stress knob for hunting races, never set by `make test`: QX_PAGE_DELAY=<max ms> holds every answer
// a pseudo-random 0..max ms (QX_PAGE_DELAY_SEED, else a fresh seed, printed so that a failure can be
// run again), as a starved machine or a slow native side would. The handler still runs as the call
// arrives, as it does here without the knob; only the page hears later. A test that passes only
// with prompt answers waits on the wrong thing.
const DELAY_MAX = Number(process.env.QX_PAGE_DELAY ?? 0)
const DELAY_SEED = Number(process.env.QX_PAGE_DELAY_SEED ?? (Date.now() % 1_000_000))
let delayState = DELAY_SEED >>> 0
if (DELAY_MAX > 0) console.error(`stand-in native side: answers held 0..${DELAY_MAX} ms, QX_PAGE_DELAY_SEED=${DELAY_SEED}`)

/** The next hold of the stress knob in ms (mulberry32), 0 when it is off. */
function nextDelay() {
  if (!(DELAY_MAX > 0)) return 0
  let t = (delayState = (delayState + 0x6d2b79f5) >>> 0)
  t = Math.imul(t ^ (t >>> 15), t | 1)
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
  return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * (DELAY_MAX + 1))
}

const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)))

// The commands whose answer is an album, packed when the page's request accepts that form.
const ALBUM_ANSWERS = new Set(['get_album', 'open_folder', 'analyze_album'])

/**
 * `albums`: album documents (as stored) the in-memory store starts with; `cacheDir`: the folder
 * read_cached serves. Handlers take (args, native) and return a value, a Failure, or a promise.
 */
export function createNative({ albums = [], cacheDir = null, version = '0.0.0-test', pickFolder = null } = {}) {
  const store = new Map(albums.map((a) => [a.id, clone(a)]))
  const calls = []
  const once = new Map()
  const summary = (a) => {
    const { photos, cull, ...rest } = a
    return { ...rest, photoCount: photos.length }
  }
  const album = (id) => store.get(id) ?? fail('álbum não encontrado')

  const handlers = {
    list_albums: () => [...store.values()].map(summary),
    get_album: ({ id }) => album(id),
    analyze_album: ({ id }) => album(id),
    update_photos: ({ id, patches }) => {
      const a = store.get(id)
      if (!a) return fail('álbum não encontrado')
      const out = {}
      for (const patch of patches) {
        const p = a.photos.find((q) => q.id === patch.id)
        if (!p) continue
        Object.assign(p, clone(patch))
        out[patch.id] = p.editedThumb ?? null
      }
      return out
    },
    add_analysis_time: ({ id, ms }) => {
      const a = store.get(id)
      if (!a) return fail('álbum não encontrado')
      a.analysisMs = (a.analysisMs ?? 0) + ms
      return null
    },
    set_cull: ({ id, cull }) => { const a = store.get(id); if (a) a.cull = cull; return null },
    startup_folder: () => null,
    list_presets: () => [],
    read_cached: async ({ path }) => {
      try {
        const real = await realpath(path)
        if (!cacheDir || !real.startsWith((await realpath(cacheDir)) + sep)) return fail('caminho fora do cache')
        return await readFile(real)
      } catch {
        return fail('arquivo não encontrado')
      }
    },
    'platform.app.version': () => version,
    'platform.dialog.pickFolder': () => pickFolder,
    'platform.fileManager.reveal': () => null,
    'platform.window.startDrag': () => null,
    'platform.window.toggleMaximize': () => null,
  }

  async function answer(name, args, accept = '') {
    if (name.startsWith('platform.') && !GRANTED.has(name)) {
      return { status: 403, contentType: 'text/plain', body: `Command ${name} not allowed by ACL` }
    }
    const queued = once.get(name)
    let h = handlers[name]
    if (queued?.length) {
      const next = queued.shift()
      h = () => next
    }
    if (!h) return { status: 404, contentType: 'text/plain', body: `Command ${name} not found` }
    let v
    try {
      v = await (typeof h === 'function' ? h(args, native, accept) : h)
    } catch (e) {
      v = e instanceof Failure ? e : fail(String(e))
    }
    if (v instanceof Failure) return { status: 400, contentType: 'text/plain', body: v.text }
    if (v instanceof JsonText) return { status: 200, contentType: 'application/json', body: v.text }
    if (ALBUM_ANSWERS.has(name) && v && !(v instanceof Uint8Array) && accept.includes(PACKED_ALBUM_TYPE)) v = packAlbum(v)
    if (v instanceof Uint8Array) return { status: 200, contentType: 'application/octet-stream', headers: { 'X-QX-Reply': 'bytes' }, body: Buffer.from(v) }
    return { status: 200, contentType: 'application/json', body: JSON.stringify(v ?? null) }
  }

  const id = randomUUID()
  const native = {
    albums: store,
    calls,
    handlers,
    /** The calls of one command, in order. */
    named: (name) => calls.filter((c) => c.name === name),
    /** The next call of `name` gets this answer: a value, fail(text), or a promise (see `hold`). */
    answerOnce(name, value) {
      if (!once.has(name)) once.set(name, [])
      once.get(name).push(value)
    },
    /** The next call of `name` waits until the test settles it. */
    hold(name) {
      let settle
      const p = new Promise((resolve, reject) => { settle = { resolve, reject } })
      native.answerOnce(name, p)
      return settle
    },
    /** Answers the commands of every page of `page`'s browser context from now on. */
    async install(page) {
      installed.set(id, native)
      page.context().once('close', () => installed.delete(id))
      await page.context().addCookies([{ name: NATIVE_COOKIE, value: id, domain: '127.0.0.1', path: '/' }])
    },
    /** One command as the server received it (its body text and Accept header): the response to send. */
    async serve(name, body, accept) {
      let args = {}
      try {
        args = JSON.parse(body || '{}')
      } catch {
        return { status: 400, contentType: 'text/plain', body: 'malformed arguments' }
      }
      calls.push({ name, args })
      const reply = answer(name, args, accept)
      const held = nextDelay()
      if (held) await new Promise((r) => setTimeout(r, held))
      return reply
    },
    /** Sends a native event to the page, as the shell does. */
    emit: (page, name, payload) => page.evaluate(([n, p]) => window.__qx.emit(n, p), [name, payload]),
  }
  return native
}
