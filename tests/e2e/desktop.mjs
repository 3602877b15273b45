// The desktop around the window, for the journeys that need more than WebDriver: the credential
// store on the session bus, a window manager, pointer and keys as X events (xdotool) and pictures
// of the whole screen (xwd).
import { spawn, spawnSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { dirname } from 'node:path'
import { APP_ID } from './lib.mjs'
import { writePng } from './png.mjs'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
/** Whether every named program is installed. */
export const installed = (...tools) => tools.every((t) => spawnSync('sh', ['-c', `command -v ${t}`]).status === 0)

/** An unlocked credential store of this home on the journeys' session bus, as with_keyring.sh starts one. */
export async function startKeyring(h) {
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { env: h.env, stdio: ['pipe', 'ignore', 'ignore'] })
  daemon.stdin.end('test\n')
  for (const end = Date.now() + 30_000; Date.now() < end;) {
    const r = spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env: h.env, encoding: 'utf8' })
    if (r.stdout?.includes('true')) return daemon
    await sleep(50)
  }
  daemon.kill()
  throw new Error('the credential store did not start')
}

/** The program's credential-store entry `name` (access_token, refresh_token), or null. */
export const secret = (h, name) => {
  const r = spawnSync('secret-tool', ['lookup', 'service', APP_ID, 'username', name], { env: h.env, encoding: 'utf8' })
  return r.status === 0 ? r.stdout : null
}

/** xdotool with `args`; its output, or an error with its message. */
export function xdo(...args) {
  const r = spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 30_000 })
  if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr || r.error || r.status}`)
  return r.stdout.trim()
}

/**
 * Runs `fn()` with openbox managing the display, then stops it; resolves to false (with a SKIP line)
 * when openbox or xdotool is not installed.
 */
export async function withWindowManager(h, what, fn) {
  for (const tool of ['openbox', 'xdotool']) {
    if (!installed(tool)) {
      console.log(`SKIP ${what} (${tool} is not installed; scripts/deps/desktop.txt lists it)`)
      return false
    }
  }
  const wm = spawn('openbox', ['--sm-disable'], { env: h.env, stdio: ['ignore', 'ignore', 'inherit'] })
  try {
    // The manager is up once it announces its desktops on the root window.
    let up = false
    for (const end = Date.now() + 30_000; !up && Date.now() < end;) {
      up = spawnSync('xdotool', ['get_num_desktops']).status === 0
      if (!up) await sleep(50)
    }
    if (!up) throw new Error('openbox did not start')
    await fn()
    return true
  } finally {
    const gone = new Promise((r) => wm.once('exit', r))
    wm.kill()
    await gone
  }
}

/** The visible window whose title is exactly `title`, waiting up to `ms` for it. */
export async function findWindow(title, ms = 30_000) {
  const pattern = '^' + title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$'
  for (let waited = 0; ; waited += 100) {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern], { encoding: 'utf8' })
    const ids = r.status === 0 ? r.stdout.trim().split('\n').filter(Boolean) : []
    if (ids.length) return ids.at(-1)
    if (waited >= ms) throw new Error(`no window titled ${JSON.stringify(title)}`)
    await sleep(100)
  }
}

/** The window's position on the screen and its size. */
export function geometry(wid) {
  const v = Object.fromEntries(xdo('getwindowgeometry', '--shell', wid).split('\n').map((l) => l.split('=')))
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) }
}

/**
 * A press of the first button at (x, y) of the window, a drag by (dx, dy) in small steps and the
 * release, as a person's pointer does it. `beforeRelease`, when given, is awaited with the button
 * still down (the move the page asks of the window, answered).
 */
export async function pressAndDrag(wid, x, y, dx, dy, beforeRelease = null) {
  xdo('mousemove', '--window', wid, x, y)
  await sleep(150)
  xdo('mousedown', 1)
  await sleep(400)
  const steps = 10
  for (let i = 0; i < steps; i++) {
    xdo('mousemove_relative', '--', Math.round(dx / steps), Math.round(dy / steps))
    await sleep(40)
  }
  if (beforeRelease) await beforeRelease()
  await sleep(200)
  xdo('mouseup', 1)
  await sleep(400)
}

/** The whole screen, or the window `wid` alone, as a PNG (xwd's dump decoded here); false without xwd. */
export function screenShot(file, wid = null) {
  if (!installed('xwd')) return false
  const r = spawnSync('xwd', [...(wid ? ['-id', wid] : ['-root']), '-silent'], { maxBuffer: 64 << 20 })
  if (r.status !== 0) {
    console.log(`   xwd: ${r.status} ${r.error ?? ''} ${r.stderr}`)
    return false
  }
  const buf = r.stdout
  const f = (i) => buf.readUInt32BE(i * 4)
  const [headerSize, , format, , width, height] = [0, 1, 2, 3, 4, 5].map(f)
  const byteOrder = f(7)
  const bpp = f(11)
  const bytesPerLine = f(12)
  const masks = [f(14), f(15), f(16)]
  const colors = f(19)
  if (format !== 2 || (bpp !== 32 && bpp !== 24)) {
    console.log(`   xwd: pixmap format ${format}, ${bpp} bits a pixel not read here`)
    return false
  }
  const shifts = masks.map((m) => Math.clz32(1) - Math.clz32(m & -m))
  const data = headerSize + colors * 12
  const rgb = Buffer.alloc(width * height * 3)
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = data + y * bytesPerLine + x * (bpp / 8)
      const px = bpp === 32 ? (byteOrder === 0 ? buf.readUInt32LE(at) : buf.readUInt32BE(at))
        : (byteOrder === 0 ? buf.readUIntLE(at, 3) : buf.readUIntBE(at, 3))
      for (let c = 0; c < 3; c++) rgb[(y * width + x) * 3 + c] = ((px & masks[c]) >>> shifts[c]) & 0xff
    }
  }
  mkdirSync(dirname(file), { recursive: true })
  writePng(file, width, height, rgb)
  return true
}
