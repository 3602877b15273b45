// The edit panel in the real window: the automatic edit of a whole selection with faces (masks made
// and stored first, the native estimate applied), and a saved preset that outlives the program.
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'
import { check, inPage, inWindow, journey, makeHome, root, shots } from './lib.mjs'

const DEMO = join(root, 'ui', 'node_modules', '@vladmandic', 'face-api', 'demo')
const LOGIN = join(root, 'ui', 'src', 'assets', 'login')
const TONAL = ['exposure', 'contrast', 'highlights', 'shadows', 'whites', 'blacks', 'temp', 'tint', 'vibrance',
  'saturation', 'clarity', 'vignette', 'grayscale', 'skin', 'eyeBags', 'teeth', 'eyes']

function folder(h, name, files) {
  const dir = join(h.home, name)
  mkdirSync(dir, { recursive: true })
  for (const [from, to] of files) copyFileSync(from, join(dir, to))
  return dir
}

// Signed in as an offline session; the folder opened and its analysis run to the end.
const OPEN = `
  const [path, faces] = args
  t.store.state.faceAnalysis = faces
  t.store.state.session = { provider: 'vorn', profile: { name: 'Teste', email: 'teste@example.com' }, offline: true }
  const album = await t.actions.openFolder(path)
  if (!album) throw new Error('open failed: ' + JSON.stringify(t.store.state.toasts))
  while (t.store.state.analysis.running || t.store.session === 0) await new Promise((r) => setTimeout(r, 50))
  t.store.state.modal = null
  // Every notice from here on, however short it shows.
  window.__notices = []
  const toast = t.store.toast
  t.store.toast = (text, kind, ms) => { window.__notices.push(text); toast(text, kind, ms) }
  return album.id`

/** The first card clicked, then D: the editor with its panel, as a person opens it. */
async function openEditor(d) {
  await d.findElement(By.css('.grid .card .frame')).click()
  await d.actions().sendKeys('d').perform()
  await d.wait(async () => (await d.findElements(By.css('.edit-panel'))).length === 1, 30_000)
}

const until = (d, body, ms = 120_000) => inPage(d, `
  const end = Date.now() + ${ms}
  while (!(${body})) {
    if (Date.now() > end) return false
    await new Promise((r) => setTimeout(r, 50))
  }
  return true`)

journey('automatic edit with faces', async () => {
  if (!existsSync(join(DEMO, 'sample1.jpg'))) {
    console.log(`SKIP automatic edit with faces (${DEMO} is missing; npm ci in ui/ brings it)`)
    return
  }
  const h = makeHome('qx-e2e-editing-')
  const dir = folder(h, 'retratos', [
    [join(DEMO, 'sample1.jpg'), 'grupo.jpg'], [join(DEMO, 'sample2.jpg'), 'casal.jpg'], [join(LOGIN, '03.jpg'), 'paisagem.jpg'],
  ])
  await inWindow(h, async (d) => {
    const t0 = Date.now()
    const id = await inPage(d, OPEN, dir, true)
    console.log(`   analysis with faces: ${((Date.now() - t0) / 1000).toFixed(1)} s`)
    await openEditor(d)
    const all = await d.findElement(By.css('.edit-panel .auto-all'))
    const label = await all.getText()
    const n = Number(/Todas as (\d+)/.exec(label)?.[1])
    const chosen = await inPage(d, 'return t.store.finalSelection.value.map((p) => p.id)')
    check('"Todas as {n}" counts the chosen photos', n === chosen.length && n > 1, `${label} ${JSON.stringify(chosen)}`)
    await all.click()
    check('the automatic edit ends', await until(d, '!t.store.state.editing && window.__notices.length > 0', 600_000))
    const notices = await inPage(d, 'return window.__notices')
    check('the notice counts the photos', notices.includes(`${n} fotos editadas automaticamente.`), JSON.stringify(notices))
    await d.sleep(800)
    mkdirSync(shots, { recursive: true })
    writeFileSync(join(shots, 'editing-auto.png'), await d.takeScreenshot(), 'base64')

    const doc = h.albumDoc(id)
    const faced = doc.photos.filter((p) => (p.faces ?? []).some((f) => f.w >= 0.03))
    check('photos with faces were found', faced.length >= 2, JSON.stringify(doc.photos.map((p) => [p.name, p.faces?.length])))
    const masks = faced.filter((p) => chosen.includes(p.id)).map((p) => [p.name, p.mask, !!p.mask && existsSync(p.mask) && p.mask.startsWith(h.cacheDir)])
    check('every chosen photo with a face has its mask file in the cache folder', masks.length > 0 && masks.every((m) => m[2]), JSON.stringify(masks))
    for (const p of doc.photos.filter((q) => chosen.includes(q.id))) {
      const big = (p.faces ?? []).some((f) => f.w >= 0.08 && f.score >= 0.5)
      const retouch = big ? [35, 35, 25, 15] : [0, 0, 0, 0]
      const e = p.edit ?? {}
      check(`${p.name}: automatic, with the native retouch defaults (${big ? 'large face' : 'no large face'})`,
        e.auto === true && e.preset === 'natural' && JSON.stringify([e.skin, e.eyeBags, e.teeth, e.eyes]) === JSON.stringify(retouch) &&
        Object.keys(e).length === 21, JSON.stringify(e))
    }
  })
})

journey('presets survive', async () => {
  const h = makeHome('qx-e2e-presets-')
  const dir = folder(h, 'ensaio', [[join(LOGIN, '01.jpg'), 'a.jpg'], [join(LOGIN, '02.jpg'), 'b.jpg']])
  const file = join(h.dataDir, 'presets.json')
  let saved = null
  await inWindow(h, async (d) => {
    await inPage(d, OPEN, dir, false)
    await openEditor(d)
    await d.findElement(By.xpath('//aside[contains(@class,"edit-panel")]//button[contains(@class,"chip")][span[text()="Vibrante"]]')).click()
    // "Exposição" dragged to the right by the pointer.
    const range = await d.findElement(By.css('.edit-panel input[aria-label="Exposição"]'))
    await d.actions().move({ origin: range }).press().move({ origin: range, x: 40 }).release().perform()
    const edit = await inPage(d, 'return JSON.parse(JSON.stringify(t.store.active.value.edit))')
    check('the drag set an exposure', edit && edit.exposure > 0 && edit.contrast === 15, JSON.stringify(edit))
    await d.findElement(By.css('.edit-panel .save-current')).click()
    const field = await d.findElement(By.css('.edit-panel input[placeholder="Nome do perfil"]'))
    await field.sendKeys('  Meu  ', Key.ENTER)
    check('the save is confirmed', await until(d, `window.__notices.includes('Perfil "Meu" salvo.')`, 30_000),
      JSON.stringify(await inPage(d, 'return window.__notices')))
    saved = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null
    const p = Array.isArray(saved) ? saved[0] : null
    check('presets.json holds the preset', Array.isArray(saved) && saved.length === 1 && /^u[0-9a-z]+$/.test(p?.id) && p?.name === 'Meu',
      JSON.stringify(saved))
    const values = p?.edit ?? {}
    check('with the 17 values of the edit', TONAL.every((k) => values[k] === (k === 'grayscale' ? !!edit.grayscale : edit[k] ?? 0)),
      JSON.stringify({ values, edit }))
    check('and the other keys at their defaults', values.angle === 0 && values.aspect === null && values.auto === false &&
      values.preset === null && Object.keys(values).length === 21, JSON.stringify(values))
  })
  // A new start of the program in the same home.
  await inWindow(h, async (d) => {
    await inPage(d, OPEN, dir, false)
    await openEditor(d)
    // The stored presets are read as the program starts: the list is looked at once it holds one.
    await until(d, `document.querySelector('.edit-panel .presets .chip:last-child')?.textContent.trim() === 'Meu'`, 30_000)
    const names = await d.findElements(By.css('.edit-panel .presets .chip'))
    const texts = await Promise.all(names.map((e) => e.getText()))
    check('the preset is offered again after a restart', texts.at(-1) === 'Meu' && texts.length === 10, JSON.stringify(texts))
    const listed = await inPage(d, 'return JSON.parse(JSON.stringify(t.store.state.presets))')
    const sorted = (list) => JSON.stringify((list ?? []).map((x) => [x.id, x.name, Object.entries(x.edit).sort()]))
    check('with its id and values', sorted(listed) === sorted(saved), JSON.stringify({ listed, saved }))
  })
})
