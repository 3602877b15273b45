// The window outliving its page's process: the process killed during the face phase, the page
// back by itself with the album's faces completed, and a second failure within a minute met by
// the window's error document instead of a picture that no longer answers.
import { readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'
import { binary, check, inPage, inWindow, journey, makeHome, shot, waitFor } from './lib.mjs'
import { installed } from './desktop.mjs'
import { DEMO, shoot } from './faces.mjs'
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

/** The page's processes: the children of the program that are WebKit's web process. */
function webProcesses(h) {
  const parents = new Set(programPids(h))
  return readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'latin1')
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      const ppid = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]
      return parents.has(ppid) && name.startsWith('WebKitWebProces')
    } catch {
      return false
    }
  }).map(Number)
}

/** Kills the page's process as a crash would; its pid. */
function killPage(h) {
  const pids = webProcesses(h)
  if (pids.length === 0) throw new Error('no web process of the program found')
  for (const pid of pids) process.kill(pid, 'SIGKILL')
  return pids
}

/** Polls until a page of ours answers WebDriver again with its test surface; the new process's pid. */
async function pageBack(d, h, old, ms = 90000) {
  const end = Date.now() + ms
  for (;;) {
    try {
      if (await d.executeScript('return !!window.__qxTest')) {
        const now = webProcesses(h).filter((p) => !old.includes(p))
        if (now.length) return now
      }
    } catch {
      // the session answers errors while the view has no process
    }
    if (Date.now() > end) throw new Error('the page did not come back')
    await pause(250)
  }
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
    const dir = shoot(h, 'shoot', 12)
    await inWindow(h, async (d) => {
      // The start-up folder opens as the album and its analysis runs; kill the page once the face
      // phase has stored its first batch and photos are still without faces.
      const id = await waitFor(d, 'the face phase', `const t = window.__qxTest
        return t && t.store.state.analysis.phase === 'faces' && t.store.state.album?.id`, 240000)
      await waitFor(d, 'a first face result sent', `return window.__qxTest.commands.some((c) => c.name === 'update_photos')`, 240000)
      const before = faceCounts(h, id)
      const first = killPage(h)
      const firstAt = Date.now()
      console.log(`   killed the web process ${first} with ${before.filter((n) => n === null).length} of 12 photos without faces`)
      check('photos were still without faces at the kill', before.some((n) => n === null), JSON.stringify(before))

      const second = await pageBack(d, h, first)
      check('the window loads the page again in a new process', second.length === 1, JSON.stringify(second))
      const back = await waitFor(d, 'the album back', `const t = window.__qxTest
        return t.store.state.screen === 'album' && t.store.state.album?.id`, 60000)
      check('the page comes back on the album', back === id, String(back))
      await shot(d, 'crash-reloaded')
      await waitFor(d, 'the analysis to end', `const t = window.__qxTest
        return t.store.state.album && !t.store.state.analysis.running && t.store.session > 0`, 600000)
      const after = faceCounts(h, id)
      check('every photo has its faces stored after the reload', after.every((n) => n !== null), JSON.stringify(after))
      // What a person sees answers: the culling dialog the album opens with closes on Escape, and a
      // click on a photo card makes it the active one.
      await d.actions().sendKeys(Key.ESCAPE).perform()
      await waitFor(d, 'no dialog', 'return !window.__qxTest.store.state.modal', 10000)
      const cards = await d.findElements(By.css('.card[data-id]'))
      const target = cards[3]
      const wanted = target && (await target.getAttribute('data-id'))
      if (target) await target.click()
      const active = await waitFor(d, 'the clicked card active', `return window.__qxTest.store.state.activeId === arguments[0] && arguments[0]`,
        10000, wanted).catch(() => null)
      check('the reloaded page answers clicks', active && active === wanted, JSON.stringify({ wanted, active }))
      await shot(d, 'crash-faces-done')

      // A minute after the first failure a failure reloads again; a second within a minute of it
      // brings the window's error document.
      const wait = 61000 - (Date.now() - firstAt)
      if (wait > 0) await pause(wait)
      const third = await pageBack(d, h, killPage(h))
      check('a failure a minute later reloads again', third.length === 1, JSON.stringify(third))
      killPage(h)
      const error = await waitFor(d, 'the error document', `const e = document.querySelector('[data-qx-error]')
        return e && location.origin === 'quillarix://app' && e.textContent`, 60000)
      check('a second failure within a minute shows the error state', error.includes('A janela parou de funcionar') &&
        error.includes('falha do processo da página'), error)
      await shot(d, 'crash-error-state')
    }, [dir])
  } finally {
    keyring.kill()
  }
})
