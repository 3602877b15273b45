// The album screens in the real window, used as a person uses them: clicks, keys and the folder
// dialog; what they did is read back from the album documents on disk and from the page's pixels.
import { spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { basename, dirname, join } from 'node:path'
import { Key } from 'selenium-webdriver'
import { APP_ID, check, inPage, inWindow, journey, makeHome, root, shot, startDriver, waitFor } from './lib.mjs'
import { installed, startKeyring } from './desktop.mjs'
import { jpegBytes, makeShoot, scaledJpeg, scene } from './photos.mjs'

const DEMO = join(root, 'ui', 'node_modules', '@vladmandic', 'face-api', 'demo')
const { decode: decodePng } = await import(join(root, 'ui', 'node_modules', 'fast-png', 'lib', 'index.js')).catch(() => ({}))

/**
 * A stored login the program restores at start: the token in this home's credential store, the
 * session file beside the albums, and a provider that cannot be reached (restored offline).
 */
export async function signedIn(h) {
  const keyring = await startKeyring(h)
  const r = spawnSync('secret-tool', ['store', '--label=Quillarix access_token', 'service', APP_ID, 'username', 'access_token'],
    { env: h.env, input: 'e2e-access-token', encoding: 'utf8' })
  if (r.status !== 0) throw new Error('secret-tool store: ' + r.stderr)
  mkdirSync(h.dataDir, { recursive: true, mode: 0o700 })
  writeFileSync(join(h.dataDir, 'session.json'),
    JSON.stringify({ provider: 'vorn', profile: { name: 'Ana Lima', email: 'ana@estudio.com' }, savedAt: Date.now() }), { mode: 0o600 })
  h.env.QUILLARIX_API_VORN = 'http://127.0.0.1:9'
  return keyring
}

/** A journey in a signed-in home; skipped where the credential store or the JPEG tools are missing. */
function screenJourney(name, fn) {
  journey(name, async () => {
    if (!installed('gnome-keyring-daemon', 'secret-tool', 'dbus-send', 'cjpeg', 'djpeg')) {
      return console.log(`SKIP ${name} (the credential store or the JPEG tools are not installed)`)
    }
    const h = makeHome('qx-e2e-screens-')
    const keyring = await signedIn(h)
    try {
      await fn(h)
    } finally {
      keyring.kill()
    }
  })
}

/** Waits as `waitFor` does; on a time-out the window is saved as build/e2e/screens-timeout.png. */
async function waitShown(d, what, script, ms, ...args) {
  try {
    return await waitFor(d, what, script, ms, ...args)
  } catch (e) {
    await shot(d, 'screens-timeout').catch(() => {})
    throw e
  }
}

/** The first element matching `css` whose text is `text` (any with no text given), once it is there. */
function find(d, css, text = null, ms = 30000) {
  return waitShown(d, `${css} ${text ?? ''}`, `const [css, text] = arguments;
    return [...document.querySelectorAll(css)].find((e) => text == null || e.textContent.trim() === text) ?? null`, ms, css, text)
}
const click = async (d, css, text = null) => (await find(d, css, text)).click()
const keys = (d, ...k) => d.actions().sendKeys(...k).perform()
const text = (d, css) => d.executeScript('return document.querySelector(arguments[0])?.textContent.trim() ?? null', css)
const began = Date.now()
/** A line of progress, so that a slow step shows where a journey spends its time. */
const step = (what) => console.log(`   ${((Date.now() - began) / 1000).toFixed(0).padStart(5)} s  ${what}`)
const pause = (ms) => new Promise((r) => setTimeout(r, ms))
/** Polls `fn` here until it is truthy; throws after `ms`. */
async function until(what, fn, ms) {
  for (const end = Date.now() + ms; !fn(); await pause(100)) if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
}

const albumIds = (h) => {
  const dir = join(h.dataDir, 'albums')
  return existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.json')).map((f) => f.slice(0, -5)) : []
}
const docPath = (h, id) => join(h.dataDir, 'albums', `${id}.json`)
/** The one album of this home, once its document is on disk. */
async function onlyAlbum(h) {
  await until('an album document', () => albumIds(h).length > 0, 30000)
  const ids = albumIds(h)
  if (ids.length !== 1) throw new Error('albums on disk: ' + ids.join(','))
  return h.albumDoc(ids[0])
}

/** Waits until the sidebar says the analysis of the open album is done. */
const analysed = (d, ms = 900_000) => waitShown(d, 'ANÁLISE CONCLUÍDA',
  "return document.querySelector('.sidebar .analysis .status')?.textContent.trim() === 'ANÁLISE CONCLUÍDA'", ms)

/** The settings dialog's face-analysis switch turned off, as a person does before a shoot without faces. */
async function faceAnalysisOff(d) {
  await click(d, 'button[title="Ajustes"]')
  const on = await d.executeScript("return document.querySelector('.settings .line[data-key=faceAnalysis] .switch').classList.contains('on')")
  if (on) await click(d, '.settings .line[data-key=faceAnalysis] .switch')
  await click(d, '.settings .modal-head .btn')
}

/** The cards of the grid: photo id, a loaded thumbnail, the unreadable text. */
const cards = (d) => d.executeScript(`return [...document.querySelectorAll('.grid .card')].map((c) => {
  const img = c.querySelector('.frame img')
  return { id: c.dataset.id, loaded: !!img && img.complete && img.naturalWidth > 0, unreadable: c.querySelector('.unreadable')?.textContent.trim() ?? null }
})`)

const userOf = (doc, id) => doc.photos.find((p) => p.id === id)?.user ?? null

screenJourney('import and cull', async (h) => {
  const dir = join(h.home, 'Ensaio Praia')
  const shoot = makeShoot(dir)
  await inWindow(h, async (d) => {
    // An album without settings opens with the cull dialog.
    step('started')
    await find(d, '.modal.cull', null, 60000)
    step('the cull dialog')
    // The count base is the photos the image phase has measured: chosen once that phase has ended.
    await waitShown(d, 'the image phase', "return /ROSTOS|CONCLUÍDA/.test(document.querySelector('.sidebar .analysis .status')?.textContent ?? '')", 300_000)
    await click(d, '.modal.cull button.type', 'Casamento')
    await click(d, '.modal.cull .mode[data-mode=auto] .mode-head')
    await click(d, '.modal.cull .chips .chip', '30%')
    const base = await d.executeScript("return Number(document.querySelector('.modal.cull .num').max)")
    const target = await d.executeScript("return Number(document.querySelector('.modal.cull .num').value)")
    await shot(d, 'screens-cull-dialog')
    await click(d, '.modal.cull .modal-foot .btn.primary', 'Iniciar seleção')
    await waitFor(d, 'the dialog closed', "return !document.querySelector('.modal.cull')")
    step('selection started')
    const t0 = Date.now()
    await analysed(d)
    console.log(`   analysis of ${shoot.count} photos: ${((Date.now() - t0) / 1000).toFixed(1)} s after the dialog`)
    const doc = await onlyAlbum(h)
    check('the cull settings are stored', doc.cull?.shootType === 'wedding' && doc.cull?.mode === 'auto' && doc.cull?.target === target &&
      base === shoot.count - 1 && target === Math.round(base * 0.3), JSON.stringify({ cull: doc.cull, base, target }))
    const pair = doc.photos.find((p) => p.name.startsWith(shoot.pair))
    check('one photo per stem, the RAW and the JPEG of one stem a pair', doc.photos.length === shoot.count &&
      JSON.stringify([pair?.name, basename(pair?.pairPath ?? '')].sort()) === JSON.stringify([`${shoot.pair}.CR2`, `${shoot.pair}.jpg`]),
      JSON.stringify(doc.photos.map((p) => [p.name, p.pairPath])))
    await waitFor(d, 'the thumbnails', `return [...document.querySelectorAll('.grid .card .frame img')].every((i) => i.complete && i.naturalWidth > 0)`)
    const shown = await cards(d)
    const bad = doc.photos.find((p) => p.name === shoot.truncated)
    check('the truncated JPEG reads "Não foi possível ler"', shown.find((c) => c.id === bad?.id)?.unreadable === 'Não foi possível ler',
      JSON.stringify({ bad, shown }))
    check('every other card shows its thumbnail', shown.filter((c) => c.id !== bad?.id).every((c) => c.loaded) && shown.length > 1,
      JSON.stringify(shown))
    await shot(d, 'screens-grid-analysed')

    // P, X, 3 and 8 on the first four cards, moving with the arrow key.
    const first = shown.slice(0, 4).map((c) => c.id)
    await (await find(d, `.grid .card[data-id="${first[0]}"] .foot`)).click()
    const greenBefore = []
    for (const [i, k] of ['p', 'x', '3', '8'].entries()) {
      if (i > 0) await keys(d, Key.ARROW_RIGHT)
      const active = await d.executeScript("return document.querySelector('.grid .card.active')?.dataset.id")
      check(`card ${i + 1} is active`, active === first[i], `${active} ${first[i]}`)
      if (k === '8') greenBefore.push(await d.executeScript("return !!document.querySelector('.sidebar [title=\"Verde (8)\"].on')"))
      await keys(d, k)
    }
    await shot(d, 'screens-grid-marked')
    // The marks go out after the page's save delay, and the document is written when that call is
    // served: read until it holds them (a busy machine can take longer than any fixed pause).
    const colour = greenBefore[0] ? '' : 'green'
    const reached = (got) => got[0]?.pick === 1 && got[1]?.pick === -1 && got[2]?.rating === 3 && got[3]?.color === colour
    let got = []
    for (const end = Date.now() + 30_000; !reached(got) && Date.now() < end; await pause(100)) {
      const marked = h.albumDoc(doc.id)
      got = first.map((id) => userOf(marked, id))
    }
    check('P, X, 3 and 8 reach the document', reached(got), JSON.stringify({ got, colour }))
    const sidebar = await find(d, '.sidebar')
    writeFileSync(join(root, 'build', 'e2e', 'screens-sidebar.png'), await sidebar.takeScreenshot(), 'base64')
  }, [dir])
})

const listing = (dir) => readdirSync(dir).sort().map((f) => `${f}:${statSync(join(dir, f)).size}`).join(',')

/**
 * A folder `name` of drawn photos opened as the start-up folder of a second start, the first having
 * switched face analysis off in the settings (a shoot without faces); `fn(d, doc)` runs once the
 * album is analysed, its cull dialog closed.
 */
async function analysedWithoutFaces(h, name, stem, seeds, fn) {
  const dir = join(h.home, name)
  mkdirSync(dir)
  for (const [i, seed] of seeds.entries()) writeFileSync(join(dir, `${stem}${i + 1}.jpg`), jpegBytes(scene(seed)))
  const driver = await startDriver(h)
  try {
    let d = await driver.session()
    await find(d, '.home')
    await faceAnalysisOff(d)
    await d.quit()
    d = await driver.session([dir])
    try {
      await click(d, '.modal.cull .modal-head .btn.icon.ghost')
      await analysed(d, 120_000)
      await fn(d, await onlyAlbum(h), dir)
    } finally {
      await d.quit().catch(() => {})
    }
  } finally {
    driver.stop()
  }
}

screenJourney('album list', async (h) => {
  await analysedWithoutFaces(h, 'Aniversário', 'DSC_', [11, 12, 13], async (d, doc, dir) => {
    const files = listing(dir)
    const cache = dirname(doc.photos[0].thumb)

    // Home through the logo: the album's card.
    await click(d, '.tb-logo')
    await find(d, `.album-card[data-id="${doc.id}"]`)
    check('the album list shows the album', (await text(d, `.album-card[data-id="${doc.id}"] .name`)) === 'Aniversário')
    await shot(d, 'screens-home')

    // Renaming by the menu, Enter ends it.
    const name = 'Festa <b>da</b> "Lia" & cia'
    await click(d, `.album-card[data-id="${doc.id}"] .menu-btn`)
    await click(d, '.album-card .menu button', 'Renomear')
    // typed into the focused field, as the keyboard does
    await waitShown(d, 'the focused field', "return document.activeElement?.matches('.album-card input.rename')", 30000)
    await d.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys('  ' + name + ' ', Key.ENTER).perform()
    await waitShown(d, 'the new name', "return document.querySelector('.album-card .name')?.textContent === arguments[0]", 30000, name)
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await text(d, '.album-card .name'))} ${h.albumDoc(doc.id).name}`) })
    check('renaming changes the document', h.albumDoc(doc.id).name === name, h.albumDoc(doc.id).name)
    await shot(d, 'screens-home-renamed')

    // Removing from the list: the document and the cached pictures go, the photos stay.
    await click(d, `.album-card[data-id="${doc.id}"] .menu-btn`)
    await click(d, '.album-card .menu button', 'Remover da lista')
    const notice = `"${name}" saiu da lista. As fotos originais continuam na pasta.`
    await find(d, '.notice .notice-text', notice, 30000)
    check('the card leaves the list', await waitFor(d, 'no card', "return !document.querySelector('.album-card')", 30000))
    check('the album document is gone', !existsSync(docPath(h, doc.id)))
    check('the cached pictures are gone', !existsSync(cache), cache)
    check('the photo folder is untouched', listing(dir) === files, listing(dir))
    await shot(d, 'screens-home-removed')

    // Importing the folder again: GTK's folder dialog is a window of its own that WebDriver does
    // not reach, so the path goes in as the picker would hand it over.
    await inPage(d, 'await t.actions.openFolder(args[0]); return null', dir)
    await find(d, '.album .head h1', 'Aniversário', 30000)
    await analysed(d, 120_000)
    const thumbs = await waitShown(d, 'the thumbnails again', `const imgs = [...document.querySelectorAll('.grid .card .frame img')]
      return imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0)`, 30000).catch(() => false)
    check('its cards show their thumbnails again', thumbs)
    const again = albumIds(h)
    check('the folder imports again as a new album', again.length === 1 && h.albumDoc(again[0]).path === dir &&
      h.albumDoc(again[0]).name === 'Aniversário',
      JSON.stringify(again))
    await shot(d, 'screens-imported-again')
  })
})

screenJourney('key people', async (h) => {
  if (!existsSync(join(DEMO, 'sample1.jpg'))) return console.log(`SKIP key people (${DEMO} is missing; npm ci in ui/ brings it)`)
  const dir = join(h.home, 'Família')
  mkdirSync(dir)
  // two group photos, each again at half its size: the same people in two photos
  for (const n of [1, 5]) {
    copyFileSync(join(DEMO, `sample${n}.jpg`), join(dir, `sample${n}.jpg`))
    scaledJpeg(join(DEMO, `sample${n}.jpg`), join(dir, `sample${n}-half.jpg`))
  }
  const driver = await startDriver(h)
  try {
    let d = await driver.session([dir])
    let key
    try {
      await click(d, '.modal.cull .modal-head .btn.icon.ghost')
      const t0 = Date.now()
      await analysed(d)
      console.log(`   analysis of 4 sample photos: ${((Date.now() - t0) / 1000).toFixed(1)} s`)
      const people = await d.executeScript("return [...document.querySelectorAll('.sidebar .people .person:not(.add)')].map((p) => ({ id: p.dataset.id, n: p.textContent.trim() }))")
      check('recurring people appear under "Rostos-chave"', people.length >= 3 && people.every((p) => Number(p.n) >= 2), JSON.stringify(people))
      await click(d, '.sidebar .people-head .link', 'Gerenciar')
      await click(d, `.sidebar .person[data-id="${people[0]?.id}"]`)
      key = people[0]
      const doc = await onlyAlbum(h)
      const stored = await d.executeScript('return localStorage.getItem(arguments[0])', 'quillarix:key:' + doc.id)
      check('the key person is stored in local storage', Array.isArray(JSON.parse(stored ?? 'null')) && JSON.parse(stored).length === 1, stored)
      check('the person is marked', await d.executeScript('return document.querySelector(`.sidebar .person[data-id="${arguments[0]}"]`).classList.contains("key")', key.id))
      const sidebar = await find(d, '.sidebar')
      writeFileSync(join(root, 'build', 'e2e', 'screens-key-people.png'), await sidebar.takeScreenshot(), 'base64')
      await click(d, '.sidebar .people-head .link', 'Concluir')
    } finally {
      await d.quit().catch(() => {})
    }
    // After a restart, opened from the album list.
    d = await driver.session()
    try {
      await click(d, '.album-card')
      await find(d, '.sidebar .people .person.key', null, 120_000)
      const marked = await d.executeScript("return [...document.querySelectorAll('.sidebar .people .person.key')].map((p) => ({ id: p.dataset.id, n: p.textContent.trim() }))")
      check('the key person is still marked after a restart', marked.length === 1 && marked[0].n === key.n, JSON.stringify({ marked, key }))
      // the album has no cull settings yet, so its dialog is open again: closed to see the sidebar
      await click(d, '.modal.cull .modal-head .btn.icon.ghost')
      await shot(d, 'screens-key-people-restart')
    } finally {
      await d.quit().catch(() => {})
    }
  } finally {
    driver.stop()
  }
})

/** The pixels of one card's thumbnail as the window shows it, once two snapshots in a row agree; null if never. */
async function cardPixels(d, id) {
  let last = null
  for (const end = Date.now() + 60_000; Date.now() < end;) {
    const box = await d.executeScript(`const img = document.querySelector(\`.grid .card[data-id="\${arguments[0]}"] .frame img\`)
      if (!img || !img.complete || !img.naturalWidth) return null
      const b = img.getBoundingClientRect()
      return [b.x, b.y, b.width, b.height].map((v) => v * devicePixelRatio)`, id)
    if (box) {
      const crop = cropped(decodePng(Buffer.from(await d.takeScreenshot(), 'base64')), box)
      if (last && meanDifference(last, crop) < 0.5) return crop
      last = crop
    }
    await pause(300)
  }
  return null
}
/** The inside of box [x, y, w, h] of a decoded PNG (a few pixels in from its edges). */
function cropped(png, [x, y, w, h]) {
  const x0 = Math.ceil(x) + 4, y0 = Math.ceil(y) + 4, cw = Math.floor(w) - 8, ch = Math.floor(h) - 8
  const data = new Uint8Array(cw * ch * png.channels)
  for (let r = 0; r < ch; r++) {
    const from = ((y0 + r) * png.width + x0) * png.channels
    data.set(png.data.subarray(from, from + cw * png.channels), r * cw * png.channels)
  }
  return { width: cw, height: ch, channels: png.channels, data }
}
function meanDifference(a, b) {
  if (a.width !== b.width || a.height !== b.height) return Infinity
  let sum = 0
  const ch = a.channels
  for (let i = 0; i < a.data.length; i++) if (i % ch < 3) sum += Math.abs(a.data[i] - b.data[i])
  return sum / (a.width * a.height * 3)
}

screenJourney('re-analysis shows new pictures', async (h) => {
  if (!decodePng) return console.log('SKIP re-analysis (ui/node_modules/fast-png is missing; npm ci in ui/ brings it)')
  await analysedWithoutFaces(h, 'Estúdio', 'IMG_', [21, 22, 23], async (d, doc, dir) => {
    const photo = doc.photos.find((p) => p.name === 'IMG_1.jpg')
    const before = await cardPixels(d, photo.id)
    check('the card\'s picture is steady on screen', before !== null)
    await shot(d, 'screens-reanalysis-before')

    // Another picture under the same name, then "Reanalisar" in the settings.
    writeFileSync(join(dir, 'IMG_1.jpg'), jpegBytes(scene(99)))
    await click(d, 'button[title="Ajustes"]')
    await click(d, '.settings .btn', 'Reanalisar')
    await waitFor(d, 'the dialog closed', "return !document.querySelector('.settings')", 30000)
    await until('a new analysis on disk', () => h.albumDoc(doc.id).analyzedAt > doc.analyzedAt, 120_000)
    await analysed(d, 120_000)
    const after = h.albumDoc(doc.id)
    const again = after.photos.find((p) => p.id === photo.id)
    check('the re-analysis wrote the thumbnail under the same name', again.thumb === photo.thumb && after.analyzedAt > doc.analyzedAt,
      JSON.stringify({ before: photo.thumb, after: again.thumb }))
    const shown = await cardPixels(d, photo.id)
    const diff = before && shown ? meanDifference(before, shown) : NaN
    check('the card shows the new picture', diff > 10, `mean difference ${diff.toFixed(2)}`)
    await shot(d, 'screens-reanalysis-after')
  })
})
