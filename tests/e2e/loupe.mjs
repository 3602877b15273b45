// The loupe in the real window on faces the page's own analysis found: the boxes by eye state
// where the faces are, F hiding and showing them, Z zooming.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { By, until } from 'selenium-webdriver'
import { check, inPage, journey, shots } from './lib.mjs'
import { OPEN_AND_WAIT, shoot, withWindow } from './faces.mjs'

// The eye rule of the loupe, on the stored face.
const closed = (f) => f.w >= 0.05 && (f.leftEar + f.rightEar) / 2 < 0.19

const BOXES = `
  return [...document.querySelectorAll('.loupe .box .face')].map((e) => {
    const box = e.parentElement.getBoundingClientRect()
    const r = e.getBoundingClientRect()
    return { label: e.textContent.trim(), colour: getComputedStyle(e).borderTopColor,
      rect: [(r.left - box.left) / box.width, (r.top - box.top) / box.height, r.width / box.width, r.height / box.height] }
  })`

journey('loupe faces', () => withWindow(async (h, d) => {
  const dir = shoot(h, 'loupe')
  // Signed in as an offline session, so that the album screen shows.
  await inPage(d, `t.store.state.session = { provider: 'vorn', profile: { name: 'Teste', email: 'teste@example.com' }, offline: true }`)
  const { id } = await inPage(d, OPEN_AND_WAIT, dir)
  // The culling dialog a new album opens with is closed, as the person would.
  await inPage(d, 't.store.state.modal = null')
  const doc = h.albumDoc(id)
  // The photo with the most faces, opened from the grid as a person does.
  const photo = [...doc.photos].sort((a, b) => (b.faces?.length ?? 0) - (a.faces?.length ?? 0))[0]
  check('the analysis stored faces', (photo.faces?.length ?? 0) > 0, JSON.stringify(doc.photos.map((p) => p.faces?.length ?? null)))
  const keys = (...k) => d.actions().sendKeys(...k).perform()
  await (await d.wait(until.elementLocated(By.css(`.grid .card[data-id="${photo.id}"] .foot`)), 30_000)).click()
  await keys('\uE007') // Enter
  await d.wait(until.elementLocated(By.css('.loupe .box .face')), 30_000)
  await d.wait(async () => (await d.findElements(By.css('.loupe .preview.loaded'))).length === 1, 30_000).catch(() => {})
  // The image box takes its size from the area once the area has been measured.
  await d.wait(async () => (await d.executeScript("return document.querySelector('.loupe .box').offsetWidth")) > 0, 30_000)

  const boxes = await d.executeScript(BOXES)
  check(`one box per stored face of ${photo.name}`, boxes.length === photo.faces.length, `${boxes.length} boxes, ${photo.faces.length} faces`)
  const labels = photo.faces.map((f) => (closed(f) ? 'olhos fechados' : 'olhos abertos'))
  check('each box labelled by its eye state', JSON.stringify(boxes.map((b) => b.label)) === JSON.stringify(labels),
    JSON.stringify({ shown: boxes.map((b) => b.label), ears: photo.faces.map((f) => [f.w.toFixed(3), ((f.leftEar + f.rightEar) / 2).toFixed(3)]) }))
  const green = boxes.filter((b) => b.label === 'olhos abertos')
  check('green "olhos abertos" boxes on open eyes', green.length > 0 && green.every((b) => b.colour === 'rgb(62, 207, 116)'),
    JSON.stringify(boxes.map((b) => [b.label, b.colour])))
  // Each box on a stored face of its own, in whatever order the page holds them.
  const gap = (b, f) => Math.max(...b.rect.map((v, k) => Math.abs(v - [f.x, f.y, f.w, f.h][k])))
  const off = boxes.map((b) => Math.min(...photo.faces.map((f) => gap(b, f))))
  const matched = new Set(boxes.map((b) => photo.faces.findIndex((f) => gap(b, f) < 0.005)))
  check('the boxes stand where the faces are', off.every((o) => o < 0.005) && matched.size === photo.faces.length && !matched.has(-1),
    JSON.stringify({ off, boxes: boxes.map((b) => b.rect), faces: photo.faces.map((f) => [f.x, f.y, f.w, f.h]) }))
  mkdirSync(shots, { recursive: true })
  writeFileSync(join(shots, 'loupe-faces.png'), await d.takeScreenshot(), 'base64')

  const count = async () => (await d.findElements(By.css('.loupe .box .face'))).length
  await keys('f')
  check('F hides the boxes', (await count()) === 0)
  await keys('f')
  check('F shows them again', (await count()) === photo.faces.length)

  // The zoom is animated over a quarter second; a loaded software renderer may take longer to get there.
  const scaleNow = () => d.executeScript(`const b = document.querySelector('.loupe .box');
    return [b.classList.contains('zoomed'), new DOMMatrix(getComputedStyle(b).transform).a]`)
  const settle = (to) => d.wait(async () => Math.abs((await scaleNow())[1] - to) < 1e-3, 30_000).catch(() => {})
  await keys('z')
  await settle(2.6)
  const scale = await scaleNow()
  check('Z zooms 2.6 times', scale[0] === true && Math.abs(scale[1] - 2.6) < 1e-3, JSON.stringify(scale))
  check('no boxes while zoomed', (await count()) === 0)
  writeFileSync(join(shots, 'loupe-zoomed.png'), await d.takeScreenshot(), 'base64')
  await keys('z')
  await settle(1)
  check('Z again zooms out with the boxes back', (await count()) === photo.faces.length &&
    (await d.executeScript(`return new DOMMatrix(getComputedStyle(document.querySelector('.loupe .box')).transform).a`)) === 1)
}))
