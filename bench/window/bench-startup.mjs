// Start-up speed in the real window (WebKitGTK under Xvfb, through WebKitWebDriver), with a stored
// session and a fake login provider on 127.0.0.1:
//  - from loading "index.html" to the splash's first paint (the page's first contentful paint, in
//    runs whose provider holds its answer back so that the splash is what paints first);
//  - to the main interface with the provider answering at once (the moment the top bar enters the
//    document, seen by the test surface's observer; the paint follows in the next frame);
//  - the page's script time while the login screen sits idle for 5 s (time inside the frame,
//    timer and event callbacks, wrapped when the idle time starts), and the web process's whole
//    processor time over the same 5 s (script, style, layout, painting and compositing together);
//  - the size of the main script chunk.
// Each is taken with WebKit's default renderer and with WEBKIT_DISABLE_DMABUF_RENDERER=1: under Xvfb
// the default one produces a frame only every few seconds (requestAnimationFrame nearly stops).
// The times count from the start of the page's navigation.
//   QX_BINARY=build/e2e/quillarix-e2e xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- node bench/window/bench-startup.mjs
// RUNS (default 5) sets the window starts per figure.
import { gzipSync } from 'node:zlib'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('../../', import.meta.url))
const e2e = join(root, 'tests', 'e2e')
const { inPage, inWindow, makeHome } = await import(join(e2e, 'lib.mjs'))
const { startFakeProvider } = await import(join(e2e, 'fake_provider.mjs'))
const { startKeyring } = await import(join(e2e, 'desktop.mjs'))

const RUNS = Number(process.env.RUNS ?? 5)
const HOLD_MS = 1500
const TOKEN = 'bench-token'
const USER = { nome: 'Bia Reis', emailUsuario: 'bia@ex.com' }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))]
const line = (xs) => xs.length
  ? `median ${quantile(xs, 0.5).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}, n ${xs.length})`
  : 'not measured'

/** What the page knows of its own start once the main interface stands. */
const TIMINGS = `
  for (let i = 0; i < 600 && !document.querySelector('.app .topbar'); i++) await new Promise((r) => setTimeout(r, 20))
  const nav = performance.getEntriesByType('navigation')[0]
  const fcp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')
  return { start: t.startup, fcp: fcp ? fcp.startTime : null, html: nav ? nav.responseEnd : null }`

/** The web process serving this home's window: its processor time in clock ticks. */
function webProcessTicks(home) {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
      if (!stat.includes('(WebKitWebProces')) continue
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      return Number(f[11]) + Number(f[12])
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null
}

// Wraps the page's ways into script for `ms` and sums the time spent inside them.
const IDLE_SCRIPT = `
  const [ms] = args
  let spent = 0, calls = 0
  const timed = (fn) => typeof fn !== 'function' ? fn : function (...a) {
    const t0 = performance.now()
    try { return fn.apply(this, a) } finally { spent += performance.now() - t0; calls++ }
  }
  const raf = window.requestAnimationFrame, st = window.setTimeout, si = window.setInterval
  const add = EventTarget.prototype.addEventListener
  window.requestAnimationFrame = (fn) => raf.call(window, timed(fn))
  window.setTimeout = (fn, d, ...r) => st.call(window, timed(fn), d, ...r)
  window.setInterval = (fn, d, ...r) => si.call(window, timed(fn), d, ...r)
  EventTarget.prototype.addEventListener = function (type, fn, o) { return add.call(this, type, timed(fn), o) }
  let frames = 0
  const count = () => { frames++; if (!over) raf.call(window, count) }
  let over = false
  raf.call(window, count)
  const t0 = performance.now()
  await new Promise((r) => st.call(window, r, ms))
  over = true
  const wall = performance.now() - t0
  window.requestAnimationFrame = raf; window.setTimeout = st; window.setInterval = si
  EventTarget.prototype.addEventListener = add
  return { spent, calls, wall, frames }`

async function measure(renderer) {
  const provider = await startFakeProvider({
    'POST /api/quillarix/auth/login': { status: 200, body: { token: TOKEN, user: USER } },
    'GET /api/quillarix/auth/me': async () => {
      if (provider.hold) await sleep(HOLD_MS)
      return { status: 200, body: { user: USER } }
    },
  })
  const h = makeHome('qx-bench-startup-')
  h.env.QUILLARIX_API_VORN = provider.url
  h.env.QUILLARIX_API_MOVELA = 'http://127.0.0.1:9'
  // Set either way: without it the program makes its own choice of renderer at start-up.
  h.env.WEBKIT_DISABLE_DMABUF_RENDERER = renderer === 'no-dmabuf' ? '1' : '0'
  const keyring = await startKeyring(h)
  const out = { splash: [], main: [], html: [], mainUnseen: 0, splashInvalid: 0, idle: null }
  try {
    await inWindow(h, (d) => inPage(d, `await t.auth.vornClient.login('bia', 'pw'); return null`))
    for (const hold of [true, false]) {
      provider.hold = hold
      for (let i = 0; i < RUNS; i++) {
        await inWindow(h, async (d) => {
          const r = await inPage(d, TIMINGS)
          if (process.env.DEBUG) console.log(JSON.stringify({ hold, ...r }))
          if (r.html != null) out.html.push(r.html)
          if (hold) {
            // The splash is what painted first only if that paint came before the main interface.
            if (r.fcp != null && typeof r.start.main === 'number' && r.fcp < r.start.main && r.start.splash != null) out.splash.push(r.fcp)
            else out.splashInvalid++
          } else if (typeof r.start.main === 'number') out.main.push(r.start.main)
          else out.mainUnseen++
        })
      }
    }
    // The login screen: the stored session forgotten, 3 s to settle, then 5 s idle.
    await inWindow(h, (d) => inPage(d, `await t.auth.logout(); return null`))
    await inWindow(h, async (d) => {
      await inPage(d, `for (let i = 0; i < 600 && !document.querySelector('.login'); i++) await new Promise((r) => setTimeout(r, 20)); return null`)
      await sleep(3000)
      const before = webProcessTicks(h.home)
      const r = await inPage(d, IDLE_SCRIPT, 5000)
      const after = webProcessTicks(h.home)
      const hz = 100
      out.idle = { ...r, cpu: before != null && after != null ? ((after - before) / hz) * 1000 : null }
    })
  } finally {
    keyring.kill()
    await provider.stop()
  }
  return out
}

const assets = join(root, 'ui', 'dist', 'assets')
const main = readdirSync(assets).filter((f) => /^index-.*\.js$/.test(f))
for (const f of main) {
  const bytes = readFileSync(join(assets, f))
  console.log(`main chunk ${f}: ${(statSync(join(assets, f)).size / 1024).toFixed(0)} kB minified, ${(gzipSync(bytes).length / 1024).toFixed(0)} kB gzip`)
}
for (const renderer of ['default', 'no-dmabuf']) {
  const r = await measure(renderer)
  console.log(`== renderer ${renderer}, ${RUNS} starts each`)
  console.log(`   index.html received: ${line(r.html)}`)
  console.log(`   index.html to the splash's first paint: ${line(r.splash)}  (target 300 ms)` +
    (r.splashInvalid ? `; ${r.splashInvalid} runs without a splash paint before the answer` : ''))
  console.log(`   index.html to the main interface, restored session: ${line(r.main)}  (target 1000 ms)` +
    (r.mainUnseen ? `; ${r.mainUnseen} runs where the surface came after the main interface` : ''))
  const i = r.idle
  if (i) {
    console.log(`   idle login screen ${(i.wall / 1000).toFixed(1)} s: script ${i.spent.toFixed(1)} ms in ${i.calls} callbacks ` +
      `(${((i.spent / i.wall) * 100).toFixed(2)} %, target 5 %), ${i.frames} frames; web process processor time ` +
      (i.cpu == null ? 'not found' : `${i.cpu.toFixed(0)} ms (${((i.cpu / i.wall) * 100).toFixed(1)} %)`))
  }
}
process.exit(0)
