// The window outliving its page's process: the process killed during the face phase, the page
// back by itself with the album's faces completed, and a second failure within a minute met by
// the window's error document instead of a picture that no longer answers. WebKitWebDriver ends
// its session when the page's process dies, so after the first kill the window is watched from
// outside: its processes, its log, the album document and screenshots of the virtual screen.
import { execSync } from 'node:child_process'
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { binary, check, inWindow, journey, makeHome, shots, waitFor } from './lib.mjs'
import { installed } from './desktop.mjs'
import { DEMO, shoot } from './faces.mjs'
import { writePng } from './png.mjs'
import { signedIn } from './screens.mjs'

const pause = (ms) => new Promise((r) => setTimeout(r, ms))

/** The pids of the processes of this home's program (started by WebDriver through the wrapper). */
function programPids(h) {
  const exe = realpathSync(binary)
  return readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      return readlinkSync(`/proc/${p}/exe`) === exe &&
        readFileSync(`/proc/${p}/environ`, 'latin1').split('\0').includes(`HOME=${h.home}`)
    } catch {
      return false
    }
  })
}

/** A process's or thread's stat file: its command name, and the fields after it (the third field first). */
function readStat(path) {
  const stat = readFileSync(path, 'latin1')
  return { name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), fields: stat.slice(stat.lastIndexOf(')') + 2).split(' ') }
}

/** The page's processes: the children of the program that are WebKit's web process. */
function webProcesses(h) {
  const parents = new Set(programPids(h))
  return readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      const { name, fields } = readStat(`/proc/${p}/stat`)
      return parents.has(fields[1]) && name.startsWith('WebKitWebProces')
    } catch {
      return false
    }
  }).map(Number)
}

/** The program's threads under a real-time policy (SCHED_FIFO, SCHED_RR), as "name[tid]". */
function realTimeThreads(h) {
  return programPids(h).flatMap((p) => readdirSync(`/proc/${p}/task`).flatMap((t) => {
    try {
      const { name, fields } = readStat(`/proc/${p}/task/${t}/stat`)
      const policy = Number(fields[38])  // the 41st field
      return policy === 1 || policy === 2 ? [`${name}[${t}]`] : []
    } catch {
      return []  // the thread ended meanwhile
    }
  }))
}

/** Kills the page's process as a crash would; its pid. */
function killPage(h) {
  const pids = webProcesses(h)
  if (pids.length === 0) throw new Error('no web process of the program found')
  for (const pid of pids) process.kill(pid, 'SIGKILL')
  return pids
}

/** Polls until the program has a web process other than `old`; its pids. */
async function newWebProcess(h, old, ms = 90000) {
  for (const end = Date.now() + ms; Date.now() < end; await pause(250)) {
    const now = webProcesses(h).filter((p) => !old.includes(p))
    if (now.length) return now
  }
  throw new Error('no new web process')
}

/** The whole virtual screen saved as build/e2e/<name>.png (WebDriver ends its session with the page's process). */
function screen(name) {
  mkdirSync(shots, { recursive: true })
  const x = execSync('xwd -root -silent', { maxBuffer: 64 << 20 })
  const u32 = (o) => x.readUInt32BE(o)
  const [headerSize, w, h, lsb, bpp, stride, ncolors] = [u32(0), u32(16), u32(20), u32(28) === 0, u32(44), u32(48), u32(76)]
  if (bpp !== 32 && bpp !== 24) throw new Error(`xwd: ${bpp} bits a pixel`)
  const step = bpp / 8
  const pixel = (o) => (step === 4 ? (lsb ? x.readUInt32LE(o) : x.readUInt32BE(o)) : lsb ? x.readUIntLE(o, 3) : x.readUIntBE(o, 3))
  const masks = [u32(56), u32(60), u32(64)]
  const shift = (m) => 31 - Math.clz32(m & -m)
  const at = headerSize + ncolors * 12
  const rgb = Buffer.alloc(w * h * 3)
  for (let y = 0; y < h; y++) {
    for (let i = 0; i < w; i++) {
      const v = pixel(at + y * stride + i * step)
      for (let c = 0; c < 3; c++) rgb[(y * w + i) * 3 + c] = (v & masks[c]) >>> shift(masks[c])
    }
  }
  writePng(join(shots, name + '.png'), w, h, rgb)
}

async function until(what, fn, ms) {
  for (const end = Date.now() + ms; !fn(); await pause(500)) if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
}

const faceCounts = (h, id) => h.albumDoc(id).photos.map((p) => (Array.isArray(p.faces) ? p.faces.length : null))

journey('web process killed during the face phase', async () => {
  if (!installed('gnome-keyring-daemon', 'secret-tool', 'dbus-send')) {
    return console.log('SKIP the web process journey (the credential store is not installed)')
  }
  if (!readdirSync(DEMO, { withFileTypes: true }).length) return console.log(`SKIP (${DEMO} is missing)`)
  const h = makeHome('qx-e2e-crash-')
  const keyring = await signedIn(h)
  try {
    const dir = shoot(h, 'shoot', 24)
    // The program's log, for the window's own lines about its page and the page's console.
    const log = join(h.home, 'program.log')
    writeFileSync(h.wrapper, `#!/bin/sh\n"${binary}" "$@" >>"${log}" 2>&1\necho $? > "${h.codeFile}"\n`)
    const logged = (text) => (existsSync(log) ? readFileSync(log, 'utf8').split(text).length - 1 : 0)
    await inWindow(h, async (d) => {
      // The start-up folder opens as the album and its analysis runs; the page is killed as the
      // face phase begins, with photos still without faces.
      const id = await waitFor(d, 'the face phase', `const t = window.__qxTest
        return t && t.store.state.analysis.phase === 'faces' && t.store.state.album?.id`, 240000)
      const first = killPage(h)
      const firstAt = Date.now()
      const before = faceCounts(h, id)
      console.log(`   killed the web process ${first} with ${before.filter((n) => n === null).length} of 24 photos without faces`)
      check('photos were still without faces at the kill', before.some((n) => n === null), JSON.stringify(before))

      // WebDriver ends its session with the page's process: from here the window is watched from
      // outside, through its processes, the album document and the screen.
      const second = await newWebProcess(h, first)
      const reloaded = (n) => until(`the window's reload line ${n}`, () => logged('a página é recarregada') >= n, 30000).catch(() => {})
      await reloaded(1)
      check('the window loads the page again in a new process', second.length === 1 && logged('a página é recarregada') === 1,
        JSON.stringify({ second, log: readFileSync(log, 'utf8').slice(-400) }))
      await until('every photo with its faces', () => faceCounts(h, id).every((n) => n !== null), 900000).catch((e) => {
        screen('crash-timeout')
        console.log(readFileSync(log, 'utf8').split('\n').filter((l) => !l.includes('dbus')).slice(-40).join('\n'))
        throw e
      })
      const after = faceCounts(h, id)
      check('the reloaded page completes the album\'s faces', after.every((n) => n !== null), JSON.stringify(after))
      // WebKit makes the threads of each process it starts real-time where it may (as root); the
      // window puts them back, those that came with the new page's process included.
      const realTime = realTimeThreads(h)
      check('no thread of the window runs real-time', realTime.length === 0, realTime.join(', '))
      screen('crash-faces-done')

      // A minute after the first failure a failure reloads again; a second within a minute of it
      // brings the window's error document.
      const wait = 61000 - (Date.now() - firstAt)
      if (wait > 0) await pause(wait)
      const third = await newWebProcess(h, killPage(h))
      await reloaded(2)
      check('a failure a minute later reloads again', logged('a página é recarregada') === 2, readFileSync(log, 'utf8').slice(-400))
      await pause(3000)
      const fourth = await newWebProcess(h, killPage(h))
      await until('the error state\'s line', () => logged('segunda falha em menos de um minuto') >= 1, 30000).catch(() => {})
      check('a second failure within a minute shows the error state', logged('segunda falha em menos de um minuto') === 1 &&
        fourth.length === 1 && !third.includes(fourth[0]), readFileSync(log, 'utf8').slice(-400))
      screen('crash-error-state')
    }, [dir])
  } finally {
    keyring.kill()
  }
}, { killsPage: true })
