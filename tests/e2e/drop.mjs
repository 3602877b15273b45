// Files dragged from another window onto ours reach the page as the shell's drag events, with the
// dropped paths; a drag that leaves again ends with a leave event and opens nothing, a drop has no
// leave and the page opens the dropped files' folder as an album.
import { spawn, spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { basename, join } from 'node:path'
import { Key } from 'selenium-webdriver'
import { check, inPage, inWindow, journey, makeHome, root, shot, waitFor } from './lib.mjs'

const PHOTOS = join(root, 'ui', 'src', 'assets', 'login')

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const xdo = (...a) => spawnSync('xdotool', a.map(String))

// Presses on the source window, moves over ours in steps, then releases at (endX, 300).
async function drag(endX) {
  xdo('mousemove', 1700, 200)
  await sleep(200)
  xdo('mousedown', 1)
  await sleep(200)
  for (let x = 1660; x > 600; x -= 80) {
    xdo('mousemove', x, 300)
    await sleep(60)
  }
  await sleep(400)
  for (let x = 600; x < endX; x += 80) {
    xdo('mousemove', x, 300)
    await sleep(60)
  }
  xdo('mousemove', endX, 310)
  await sleep(300)
  xdo('mouseup', 1)
  await sleep(1200)
}

journey('files dropped on the window', async () => {
  const source = process.env.QX_DRAG_SOURCE
  if (!source || spawnSync('xdotool', ['version']).status !== 0) {
    console.log('SKIP files dropped on the window: no xdotool or drag source')
    return
  }
  const h = makeHome()
  const dir = join(h.home, 'sessão de sábado')
  mkdirSync(dir)
  const files = [join(dir, 'IMG 0001.jpg'), join(dir, 'ação.jpg')]
  // The login screen's drawn pictures where the build prepared them, else files of no picture.
  files.forEach((f, i) => existsSync(join(PHOTOS, '01.jpg')) ? copyFileSync(join(PHOTOS, `0${i + 1}.jpg`), f) : writeFileSync(f, 'x'))
  await inWindow(h, async (d) => {
    // Signed in (drops reach only the main interface), without the face phase.
    await inPage(d, `t.store.state.session = { provider: 'vorn', profile: { name: 'Teste' } }
      t.store.state.faceAnalysis = false`)
    await d.executeScript(`window.__drops = []; const emit = window.__qx.emit;
      window.__qx.emit = (n, p) => { if (n.startsWith('platform:drag')) window.__drops.push([n, p]); emit(n, p) }`)
    const opened = () => d.executeScript(`const s = window.__qxTest.store.state
      return s.album ? { path: s.album.path, names: s.album.photos.map((p) => p.name).sort() } : null`)
    const src = spawn(source, files, { stdio: ['ignore', 'pipe', 'inherit'] })
    try {
      await new Promise((r) => src.stdout.once('data', r))
      await sleep(500)
      const take = async () => d.executeScript('const s = window.__drops; window.__drops = []; return s')
      // The events of one drag, gathered until the one that ends it has come.
      const seen = async (last) => {
        const events = await take()
        for (const end = Date.now() + 30_000; events.at(-1)?.[0] !== last && Date.now() < end;) {
          await sleep(100)
          events.push(...await take())
        }
        return events
      }
      const names = (events) => [...new Set(events.map(([n]) => n))]

      await drag(1700) // over our window and back: released on the source
      const passing = await seen('platform:drag-leave')
      check('a drag that passes over enters and leaves', JSON.stringify(names(passing)) ===
        JSON.stringify(['platform:drag-enter', 'platform:drag-over', 'platform:drag-leave']), JSON.stringify(passing))
      check('a leave carries no paths', passing.at(-1)?.[1] === null, JSON.stringify(passing.at(-1)))
      check('a drag released elsewhere opens nothing', await opened() === null)

      await drag(650) // released over our window
      const dropped = await seen('platform:drag-drop')
      check('a drop enters, moves over and drops, with no leave',
        JSON.stringify(names(dropped)) === JSON.stringify(['platform:drag-enter', 'platform:drag-over', 'platform:drag-drop']),
        JSON.stringify(dropped))
      const last = dropped.at(-1)
      check('the drop carries the dropped paths', last?.[0] === 'platform:drag-drop' &&
        JSON.stringify(last[1]) === JSON.stringify({ paths: files }), JSON.stringify(last))
      check('the enter carries them too', JSON.stringify(dropped[0]?.[1]) === JSON.stringify({ paths: files }),
        JSON.stringify(dropped[0]))
      const album = await waitFor(d, 'the dropped folder to open', `const s = window.__qxTest.store.state
        return s.album && !s.loadingAlbum && document.querySelectorAll('.grid .card').length > 0`, 60_000).then(opened, () => opened())
      check('the page opens the dropped folder as an album', album?.path === dir &&
        JSON.stringify(album.names) === JSON.stringify(files.map((f) => basename(f)).sort()), JSON.stringify(album))
      const cards = await d.executeScript("return document.querySelectorAll('.grid .card').length")
      check('its grid shows both photos', cards === files.length, String(cards))
      // The picture: after the analysis, its cull dialog closed as a person does.
      await waitFor(d, 'the analysis', 'return !window.__qxTest.store.state.analysis.running', 60_000).catch(() => {})
      if (await d.executeScript('return window.__qxTest.store.state.modal') != null) await d.actions().sendKeys(Key.ESCAPE).perform()
      await waitFor(d, 'the thumbnails', `const imgs = [...document.querySelectorAll('.grid .card .frame img')]
        return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0)`, 30_000).catch(() => {})
      await d.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
      await sleep(500)
      await shot(d, 'drop-opened')
    } finally {
      src.kill()
    }
  })
})
