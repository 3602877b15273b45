// Editing in the real window: D from the grid, the exposure slider dragged with the pointer, the
// edited thumbnail written by the native side into the album's cache and shown on the grid card.
// The window's view may lack WebGL2 (software GL under Xvfb): then the editor's fall-back is checked
// as the user meets it, one notice and the plain preview, while editing goes on.
import { copyFileSync, existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { By, Key, until } from 'selenium-webdriver'
import { check, inPage, journey, makeHome, root, shots, inWindow } from './lib.mjs'

const PHOTOS = join(root, 'ui', 'src', 'assets', 'login')

/** A folder of `n` generated photos (the login screen's drawn pictures) under names of their own. */
function shoot(h, n) {
  const dir = join(h.home, 'ensaio')
  mkdirSync(dir)
  for (let i = 0; i < n; i++) copyFileSync(join(PHOTOS, `0${(i % 5) + 1}.jpg`), join(dir, `IMG_${String(i + 1).padStart(4, '0')}.jpg`))
  return dir
}

/** Every file under `dir` whose name matches `re`. */
function findFiles(dir, re, out = []) {
  if (!existsSync(dir)) return out
  for (const name of readdirSync(dir)) {
    const p = join(dir, name)
    if (statSync(p).isDirectory()) findFiles(p, re, out)
    else if (re.test(name)) out.push(p)
  }
  return out
}

const OPEN = `
  t.store.state.session = { provider: 'vorn', profile: { name: 'Teste' } }
  t.store.state.faceAnalysis = false
  const album = await t.session.openFolder(t.store, args[0])
  if (!album) throw new Error('open failed: ' + JSON.stringify(t.store.state.toasts))
  while (t.store.state.analysis.running) await new Promise((r) => setTimeout(r, 20))
  return { id: album.id, photos: t.store.state.album.photos.map((p) => p.id) }`

// The range input of the slider labelled `name`: the nearest element around the label that holds one.
const SLIDER = `
  const label = [...document.querySelectorAll('*')].find((e) => e.children.length === 0 && e.textContent.trim() === arguments[0])
  for (let e = label; e; e = e.parentElement) {
    const input = e.querySelector('input[type="range"]')
    if (input) return input
  }
  return null`

// What the screen shows of element arguments[1]: a picture of it from WebDriver (arguments[0],
// base64 PNG), cut to where the photo arguments[2] lies when laid out to fit ("contain"), beside
// that photo drawn at the same size: the mean and spread of the luminance seen, the mean wanted.
const LOOK = `const [png, el, ref, done] = arguments
  const load = (src) => new Promise((ok, no) => { const i = new Image(); i.onload = () => ok(i); i.onerror = () => no(new Error('cannot load ' + src.slice(0, 60))); i.src = src })
  const stats = (img, sx, sy, sw, sh, w, h) => {
    const c = document.createElement('canvas')
    c.width = w
    c.height = h
    const g = c.getContext('2d')
    g.drawImage(img, sx, sy, sw, sh, 0, 0, w, h)
    const px = g.getImageData(0, 0, w, h).data
    let sum = 0, sq = 0
    for (let i = 0; i < px.length; i += 4) { const y = 0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2]; sum += y; sq += y * y }
    const n = px.length / 4, mean = sum / n
    return { mean, sd: Math.sqrt(Math.max(0, sq / n - mean * mean)) }
  }
  Promise.all([load('data:image/png;base64,' + png), load(ref)]).then(([shot, pic]) => {
    const box = el.getBoundingClientRect()
    const k = Math.min(box.width / pic.naturalWidth, box.height / pic.naturalHeight)
    const w = Math.max(1, Math.round(pic.naturalWidth * k)), h = Math.max(1, Math.round(pic.naturalHeight * k))
    const s = shot.naturalWidth / box.width
    const seen = stats(shot, (box.width - w) / 2 * s, (box.height - h) / 2 * s, w * s, h * s, w, h)
    done({ mean: seen.mean, sd: seen.sd, want: stats(pic, 0, 0, pic.naturalWidth, pic.naturalHeight, w, h).mean })
  }, (e) => done({ error: String(e) }))`

/** The luminance `element` shows on screen beside that of the picture at `ref` (see LOOK). */
async function look(d, element, ref) {
  await d.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
  return d.executeAsyncScript(LOOK, await element.takeScreenshot(), element, ref)
}
/** Whether a look shows the picture: not one flat colour, and as bright as the picture within a few levels. */
const showsPicture = (seen) => !seen?.error && seen.sd > 8 && Math.abs(seen.mean - seen.want) < 12

const notices = (d) => d.executeScript("return [...document.querySelectorAll('.notice-text')].map((e) => e.textContent)")

/** D on `target` from the grid, the slider dragged, the edited thumbnail followed to the grid card. */
async function editOnce(d, h, albumId, target, shot) {
  await d.executeScript('window.__seen = []')
  await (await d.findElement(By.css(`.card[data-id="${target}"] .frame`))).click()
  await d.actions().sendKeys('d').perform()
  await d.wait(until.elementLocated(By.css('.editor')), 30_000)
  check('D opens the editor on the clicked photo', await d.executeScript('return window.__qxTest.store.state.view') === 'edit' &&
    await d.executeScript('return window.__qxTest.store.state.activeId') === target)

  const webgl2 = await d.executeScript("return !!document.createElement('canvas').getContext('webgl2')")
  console.log(`   the view ${webgl2 ? 'has' : 'lacks'} WebGL2`)
  const preview = await d.executeScript(`const p = window.__qxTest.store.photoById.value.get(arguments[0])
    return '/__file/' + encodeURIComponent(p.preview)`, target)
  let drawnBefore = null
  if (webgl2) {
    await d.wait(until.elementLocated(By.css('.editor .develop .frame.ready')), 30_000)
    // the frame fades in: the look is taken once it is fully shown
    await d.wait(async () => d.executeScript("return getComputedStyle(document.querySelector('.editor .develop .frame')).opacity === '1'"), 30_000)
    // the draw itself comes on a later frame
    for (const end = Date.now() + 30_000; !drawnBefore || (Date.now() < end && !showsPicture(drawnBefore));) {
      drawnBefore = await look(d, await d.findElement(By.css('.editor .develop canvas')), preview)
    }
    check('the preview drew the photo', showsPicture(drawnBefore), JSON.stringify(drawnBefore))
  } else {
    await d.wait(until.elementLocated(By.css('.editor .area img.plain')), 30_000)
    await d.wait(async () => d.executeScript("const i = document.querySelector('.editor .area img.plain'); return i && i.complete && i.naturalWidth > 0"), 30_000)
    const seen = await look(d, await d.findElement(By.css('.editor .area img.plain')), preview)
    check('without WebGL2 the plain preview shows the photo', showsPicture(seen), JSON.stringify(seen))
  }

  const slider = await d.wait(async () => d.executeScript(SLIDER, 'Exposição'), 30_000)
  const width = (await slider.getRect()).width
  await d.actions({ bridge: true }).move({ origin: slider }).press().move({ origin: slider, x: Math.round(width / 4) }).release().perform()
  const exposure = await d.executeScript(`return window.__qxTest.store.photoById.value.get(arguments[0]).edit?.exposure ?? null`, target)
  check('the drag set a positive exposure', exposure > 0, String(exposure))
  if (webgl2) {
    // The renderer draws the new value on a later frame: brighter than before the drag.
    let after = null
    for (const end = Date.now() + 30_000; Date.now() < end;) {
      after = await look(d, await d.findElement(By.css('.editor .develop canvas')), preview)
      if (!after.error && after.mean > drawnBefore.mean + 5) break
      await new Promise((r) => setTimeout(r, 100))
    }
    check('the preview brightens with the exposure', !after.error && after.sd > 8 && after.mean > drawnBefore.mean + 5,
      JSON.stringify({ before: drawnBefore, after }))
  }

  // The save queue sends the edit; the native side answers with the edited thumbnail it wrote.
  const cache = h.cacheDir
  const named = new RegExp(`^${target.replace(/[^\w-]/g, '\\$&')}_e[0-9a-f]{8}\\.jpg$`)
  let files = []
  for (const end = Date.now() + 60_000; Date.now() < end && files.length === 0;) {
    files = findFiles(cache, named)
    if (!files.length) await new Promise((r) => setTimeout(r, 100))
  }
  check('an edited thumbnail appears in the cache folder', files.length === 1, JSON.stringify(findFiles(cache, /_e/)))
  // The page may have queued later values of the same drag; the document ends with the page's last one.
  const last = await d.executeScript(`return window.__qxTest.store.photoById.value.get(arguments[0]).edit`, target)
  let stored = null
  for (const end = Date.now() + 30_000; Date.now() < end;) {
    stored = h.albumDoc(albumId).photos.find((p) => p.id === target)?.edit ?? null
    if (stored?.exposure === last.exposure) break
    await new Promise((r) => setTimeout(r, 100))
  }
  check('the document holds the edit', stored?.exposure === last.exposure && last.exposure > 0, JSON.stringify({ stored, last }))

  const seen = await d.executeScript('return window.__seen')
  const failures = seen.filter((t) => t.startsWith('Preview de edição indisponível'))
  if (webgl2) check('no preview failure notice', failures.length === 0, JSON.stringify(seen))
  else {
    check('one notice names the missing WebGL2', failures.length === 1 && failures[0] === 'Preview de edição indisponível: WebGL2 indisponível',
      JSON.stringify(seen))
    check('the plain preview stays while editing', (await d.findElements(By.css('.editor .area img.plain'))).length === 1 &&
      (await d.findElements(By.css('.editor canvas'))).length === 0)
  }
  const shown = await d.executeScript(`
    const label = [...document.querySelectorAll('*')].find((e) => e.children.length === 0 && e.textContent.trim() === 'Exposição')
    return label.parentElement.textContent.replace(/\\s+/g, '')`)
  check('the panel shows the new value', shown === `Exposição+${last.exposure.toFixed(2)}`, shown)
  // The window paints after the change: two frames before the picture is taken.
  await d.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
  mkdirSync(shots, { recursive: true })
  writeFileSync(join(shots, shot + '.png'), await d.takeScreenshot(), 'base64')

  await d.actions().sendKeys('g').perform()
  const card = await d.wait(until.elementLocated(By.css(`.card[data-id="${target}"]`)), 30_000)
  await d.wait(async () => (await card.findElements(By.css('.tag.edited'))).length === 1, 30_000).catch(() => {})
  const tag = await card.findElements(By.css('.tag.edited'))
  check('the grid card carries the "Editada" tag', tag.length === 1 && (await tag[0].getAttribute('title')) === 'Editada')
  const src = await (await card.findElement(By.css('.frame img'))).getAttribute('src')
  // The address carries a version after the path ("?v=…"), so that a new file is fetched again.
  check('the card shows the edited thumbnail', files.length === 1 && decodeURIComponent(src.split('?')[0]).endsWith(files[0]), src)
  const loaded = await d.executeScript(`const i = document.querySelector('.card[data-id="' + arguments[0] + '"] .frame img');
    return i.complete && i.naturalWidth > 0`, target)
  check('and it loads', loaded)
  writeFileSync(join(shots, shot + '-grid.png'), await d.takeScreenshot(), 'base64')
}

journey('edit in the window', async () => {
  if (!existsSync(join(PHOTOS, '01.jpg'))) return console.log(`SKIP editing (${PHOTOS} is missing; make build prepares it)`)
  const h = makeHome('qx-e2e-editor-')
  const dir = shoot(h, 4)
  await inWindow(h, async (d) => {
    const { id: albumId, photos } = await inPage(d, OPEN, dir)
    await d.wait(until.elementLocated(By.css('.grid .card')), 30_000)
    // Seen from the start: the fall-back notice may come and go while the editor opens.
    await d.executeScript(`window.__seen = []; new MutationObserver(() => {
      for (const e of document.querySelectorAll('.notice-text')) if (!window.__seen.includes(e.textContent)) window.__seen.push(e.textContent)
    }).observe(document.body, { childList: true, subtree: true, characterData: true })`)
    // A new album opens the cull dialog after its analysis; it is closed as a person does.
    if (await d.executeScript('return window.__qxTest.store.state.modal') != null) await d.actions().sendKeys(Key.ESCAPE).perform()
    await d.wait(async () => (await d.executeScript('return window.__qxTest.store.state.modal')) == null, 30_000)
    // The window as it is, then as a view without WebGL2 (software GL set-ups without it exist):
    // each path the user may meet.
    await editOnce(d, h, albumId, photos[1], 'editor')
    await d.executeScript(`const get = HTMLCanvasElement.prototype.getContext
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { return kind === 'webgl2' ? null : get.call(this, kind, ...rest) }`)
    await editOnce(d, h, albumId, photos[2], 'editor-no-webgl2')
  })
})
