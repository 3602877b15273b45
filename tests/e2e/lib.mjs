// What the window journeys share: a temporary home per journey, WebKitWebDriver, the program's
// sessions, the bridge call, the checks and the journey registry with its name filter.
import { Builder } from 'selenium-webdriver'
import { spawn, spawnSync } from 'node:child_process'
import { createServer } from 'node:net'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

export const here = dirname(fileURLToPath(import.meta.url))
export const root = resolve(here, '..', '..')
export const binary = process.env.QX_BINARY ?? join(root, 'build-e2e', 'quillarix')
export const shots = join(root, 'build', 'e2e')
export const APP_ID = 'br.com.vorn.quillarix'

let passed = 0
let failed = 0
export function check(name, ok, detail = '') {
  if (ok) passed++
  else failed++
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ' ' + detail}`)
  return !!ok
}

// The window's line when its page's process failed (it then loads the page again).
const PAGE_FAILED = 'falha do processo da página'
const homes = []

/**
 * A fresh home with its own data, cache and config folders, and the wrapper that records the exit
 * code and keeps a copy of the program's error output (`errLog`).
 */
export function makeHome(prefix = 'qx-e2e-') {
  const home = mkdtempSync(join(tmpdir(), prefix))
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'), XDG_RUNTIME_DIR: join(home, 'run'), GTK_USE_PORTAL: '0' }
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 })
  const codeFile = join(home, 'exit-code')
  const wrapper = join(home, 'quillarix.sh')
  const errLog = join(home, 'program.err')
  writeFileSync(wrapper, `#!/bin/bash\n"${binary}" "$@" 2> >(tee -a "${errLog}" >&2)\necho $? > "${codeFile}"\n`)
  chmodSync(wrapper, 0o755)
  homes.push(errLog)
  return {
    home, env, codeFile, wrapper, errLog,
    dataDir: join(env.XDG_DATA_HOME, APP_ID),
    cacheDir: join(env.XDG_CACHE_HOME, APP_ID),
    /** The stored album document. */
    albumDoc: (id) => JSON.parse(readFileSync(join(env.XDG_DATA_HOME, APP_ID, 'albums', `${id}.json`), 'utf8')),
    async waitExit(ms) {
      for (let i = 0; i < ms / 100; i++) {
        const code = existsSync(codeFile) ? readFileSync(codeFile, 'utf8').trim() : ''
        if (code) return code
        await new Promise((r) => setTimeout(r, 100))
      }
      return 'timeout'
    },
  }
}

/**
 * One window session in home `h`, the program started with `args`: `fn(d, driver)` runs, then the
 * session and the driver end.
 */
export async function inWindow(h, fn, args = []) {
  const driver = await startDriver(h)
  try {
    const d = await driver.session(args)
    try {
      await fn(d, driver)
    } finally {
      await d.quit().catch(() => {})
    }
  } finally {
    driver.stop()
  }
}

/** A port no one listens on now, from the system. */
async function freePort() {
  const server = createServer()
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const { port } = server.address()
  await new Promise((r) => server.close(r))
  return port
}

/** WebKitWebDriver for one home; `session(args)` starts the program under it. */
export async function startDriver(h) {
  // A port of our own: another run's driver on the same port would answer the status check.
  const port = await freePort()
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], { env: h.env, stdio: ['ignore', 'ignore', 'inherit'] })
  let up = false
  for (const end = Date.now() + 30_000; !up && proc.exitCode === null && Date.now() < end;) {
    try {
      await fetch(`http://127.0.0.1:${port}/status`)
      up = true
    } catch {
      await new Promise((r) => setTimeout(r, 100))
    }
  }
  if (!up || proc.exitCode !== null) {
    proc.kill()
    throw new Error('WebKitWebDriver did not start')
  }
  return {
    async session(args = []) {
      const caps = { browserName: 'Quillarix', 'webkitgtk:browserOptions': { binary: h.wrapper, args } }
      const d = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build()
      await d.wait(async () => (await d.executeScript('return document.readyState')) === 'complete', 60000)
      // An analysis run in the page is one script call of several minutes on software GL.
      await d.manage().setTimeouts({ script: 900_000 })
      return d
    },
    stop: () => proc.kill(),
  }
}

// The bridge's own protocol, as the page's client speaks it.
const callScript = `const [cmd, args, done] = arguments;
  fetch('/__ipc/' + encodeURIComponent(cmd), {method: 'POST', body: new TextEncoder().encode(JSON.stringify(args)),
    headers: {'Content-Type': 'application/json'}})
  .then(async (r) => r.headers.get('X-QX-Reply') === 'bytes'
      ? done({status: r.status, bytes: Array.from(new Uint8Array(await r.arrayBuffer()))})
      : done({status: r.status, text: await r.text()}))
  .catch((e) => done({status: -1, text: String(e)}))`
export const call = (d, cmd, args = {}) => d.executeAsyncScript(callScript, cmd, args)

/**
 * Runs `body` in the page as an async function of `args` with `t` = window.__qxTest; resolves to
 * its result, or throws the page's error text.
 */
export async function inPage(d, body, ...args) {
  const r = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    const wait = async () => { for (const end = Date.now() + 60000; !window.__qxTest && Date.now() < end;) await new Promise((r) => setTimeout(r, 50)); return window.__qxTest };
    wait().then((t) => (async (t, ...args) => { ${body} })(t, ...args))
      .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }))`, ...args)
  if (r && 'error' in r) throw new Error(r.error)
  return r?.value
}

/** Polls `script` in the page until it gives a truthy value, which it returns; throws after `ms`. */
export async function waitFor(d, what, script, ms = 60000, ...args) {
  const end = Date.now() + ms
  for (;;) {
    const v = await d.executeScript(script, ...args)
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

/** Saves the window as build/e2e/<name>.png. */
export async function shot(d, name) {
  mkdirSync(shots, { recursive: true })
  writeFileSync(join(shots, `${name}.png`), await d.takeScreenshot(), 'base64')
}

const journeys = []
/**
 * Registers a named journey: `fn()` runs it, with checks of its own. `killsPage`: the journey ends
 * the page's process itself, so a failure of that process is part of it.
 */
export function journey(name, fn, { killsPage = false } = {}) {
  journeys.push({ name, fn, killsPage })
}

/** Whether a program started from a home made since the `from`-th failed its page's process. */
function pageFailedSince(from) {
  return homes.slice(from).some((log) => existsSync(log) && readFileSync(log, 'utf8').includes(PAGE_FAILED))
}

/** Runs the journeys whose name matches `--grep <pattern>` (all without one); exits 1 on any failure. */
export async function runJourneys(argv = process.argv.slice(2)) {
  const i = argv.indexOf('--grep')
  const pattern = i >= 0 ? new RegExp(argv[i + 1] ?? '') : null
  const chosen = journeys.filter((j) => !pattern || pattern.test(j.name))
  if (chosen.length === 0) {
    console.log(`no journey matches ${pattern}`)
    process.exit(1)
  }
  for (const j of chosen) {
    // WebKit's web process sometimes dies on its own on a loaded machine without a GPU (a fault in
    // WebKit or Mesa). The window reloads its page, but WebDriver loses the page mid-call, so a
    // journey that failed after such a failure runs once more; a second failure stands.
    for (let attempt = 1; ; attempt++) {
      console.log(`== ${j.name}`)
      const t0 = Date.now()
      const [before, from] = [{ passed, failed }, homes.length]
      try {
        await j.fn()
      } catch (e) {
        check(`${j.name}: journey`, false, String(e?.stack ?? e))
      }
      console.log(`   (${((Date.now() - t0) / 1000).toFixed(1)} s)`)
      if (attempt > 1 || j.killsPage || failed === before.failed || !pageFailedSince(from)) break
      console.log(`AGAIN ${j.name}: the page's process failed during it (not killed by the journey); its checks are run again`)
      ;({ passed, failed } = before)
    }
  }
  console.log(`${passed} passed, ${failed} failed`)
  process.exit(failed ? 1 : 0)
}
