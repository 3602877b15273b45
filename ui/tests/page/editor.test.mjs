// The editor screen as a person uses it: D from the grid, the header, "\" held, Y and the split
// handle, click zoom and pan, the tag, the film strip, and the preview failing without WebGL2.
// The develop canvas runs for real on Chromium's software renderer.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { pauseClock, settles, transitionsDone } from './harness/frame.mjs'
import { mkdirSync } from 'node:fs'
import { SHOTS } from './harness/browser.mjs'
import { skip, startAlbums, texts } from './albums-setup.mjs'

const SUITE = 'editing'

const st = (page) => page.evaluate(() => {
  const s = window.__qxTest.store.state
  return { view: s.view, activeId: s.activeId, marked: [...s.marked] }
})
/** Sets fields of photos in the store, as edits arriving from elsewhere would. */
const setPhotos = (page, changes) => page.evaluate((changes) => {
  const byId = window.__qxTest.store.photoById.value
  for (const [id, fields] of Object.entries(changes)) Object.assign(byId.get(id), fields)
}, changes)
const rect = (page, css) => page.$eval(css, (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height } })
const tagText = async (page) => (await texts(page, '.editor .area .tag'))[0] ?? null
const drawn = (page) => page.waitForSelector('.editor .develop .frame.ready')
const origin = (page) => page.$eval('.editor .develop .frame', (f) => f.style.transformOrigin)
const near = (a, b, what, tol = 1.5) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} vs ${b}`)
/** Percent pair of a CSS transform-origin written as "x% y%". */
const percents = (o) => o.split(' ').map((v) => Number(v.replace('%', '')))

describe('editor screen', { skip: skip ?? false }, () => {
  let t, page, order
  const shot = (name) => {
    mkdirSync(SHOTS + SUITE, { recursive: true })
    return page.screenshot({ path: `${SHOTS}${SUITE}/${name}.png` })
  }
  before(async () => {
    t = await startAlbums({ albums: ['shoot'] })
    page = t.page
    await t.openAlbum('Casamento Ana & Leo')
    await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running)
    order = await page.evaluate(() => window.__qxTest.store.visible.value.map((p) => p.id))
  })
  after(async () => { await t?.stop() })

  async function openEditorOn(id) {
    await page.keyboard.press('g')
    await page.locator(`.card[data-id=${JSON.stringify(id)}] .frame`).click()
    await page.keyboard.press('d')
    await page.waitForSelector('.editor')
  }

  it('opens with D on the active photo, with its header and the four buttons', async () => {
    const id = order[2]
    await setPhotos(page, { [id]: { edit: { exposure: 0.3, auto: true, preset: 'vibrante' } } })
    await openEditorOn(id)
    assert.equal((await st(page)).view, 'edit')
    assert.equal(await page.locator('.edit-panel').count(), 1, 'the edit panel in place of the sidebar')
    assert.equal(await page.locator('.sidebar').count(), 0)
    await drawn(page)
    assert.equal(await page.textContent('.ed-head .name'), await page.evaluate((id) => window.__qxTest.store.photoById.value.get(id).name, id))
    assert.equal(await page.textContent('.ed-head .pos'), `3 / ${order.length}`)
    assert.equal(await page.textContent('.ed-head .badge.auto'), ' Auto')
    assert.equal(await page.locator('.ed-head .badge.auto svg').count(), 1, 'the zap icon')
    assert.equal(await page.textContent('.ed-head .badge.preset'), 'Vibrante')
    const buttons = await page.$$eval('.ed-head .tools button', (bs) => bs.map((b) => [b.textContent.trim(), b.title, b.disabled]))
    const chosen = await page.evaluate(() => window.__qxTest.store.finalSelection.value.length)
    assert.ok(chosen > 0)
    assert.deepEqual(buttons, [
      ['Antes', 'Segure \\ para ver o antes', false],
      ['Antes | Depois', 'Antes | Depois lado a lado (Y)', false],
      ['', 'Zoom (clique na foto)', false],
      [`Exportar ${chosen}`, 'Exportar (⌘E)', false],
    ])
    await page.click('.ed-head .export')
    assert.equal(await page.evaluate(() => window.__qxTest.store.state.modal), 'export')
    await page.keyboard.press('Escape')
    assert.equal(await page.evaluate(() => window.__qxTest.store.state.modal), null)
    // Without an edit there are no badges; the arrows step through the visible photos.
    await page.click('.stage .next')
    assert.equal((await st(page)).activeId, order[3])
    assert.equal(await page.locator('.ed-head .badge').count(), 0)
    assert.equal(await page.textContent('.ed-head .pos'), `4 / ${order.length}`)
    await page.click('.stage .prev')
    assert.equal((await st(page)).activeId, order[2])
    // A file name with markup is text in the header and in the strip.
    const hostile = order.find((id) => id.startsWith('<img'))
    await page.evaluate((id) => { window.__qxTest.store.state.activeId = id }, hostile)
    const name = await page.evaluate((id) => window.__qxTest.store.photoById.value.get(id).name, hostile)
    assert.equal(await page.textContent('.ed-head .name'), name)
    assert.equal(await page.locator('.ed-head img').count(), 0)
    await page.waitForTimeout(200)
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
    await page.evaluate((id) => { window.__qxTest.store.state.activeId = id }, order[2])
  })

  it('holds the original with "\\" or the Antes button, uncropped and without the handle', async () => {
    const id = order[2]
    // A square crop: the edited picture is square, the original keeps the photo's 256 x 320.
    await setPhotos(page, { [id]: { edit: { exposure: 0.4, aspect: 1, preset: null } } })
    await openEditorOn(id)
    await drawn(page)
    await page.keyboard.press('y')
    await page.waitForSelector('.editor .split')
    const size = () => page.$eval('.editor .develop canvas', (c) => [c.width, c.height])
    await page.waitForFunction(() => document.querySelector('.editor .develop canvas').width === 256)
    assert.deepEqual(await size(), [256, 256])
    assert.equal(await tagText(page), null, 'side by side: no tag over an edited photo')

    await page.keyboard.down('\\')
    await page.waitForFunction(() => document.querySelector('.editor .develop canvas').height === 320)
    assert.deepEqual(await size(), [256, 320])
    assert.equal(await tagText(page), 'Antes')
    assert.equal(await page.locator('.editor .split').count(), 0, 'no handle while the original shows')
    const frame = await rect(page, '.editor .develop .frame')
    near(frame.w / frame.h, 256 / 320, 'the frame takes the whole photo', 0.01)
    assert.ok(await page.locator('.ed-head .before.on').count(), 'the Antes button shows as on')
    await shot('before-held')
    await page.keyboard.up('\\')
    await page.waitForSelector('.editor .split')
    assert.deepEqual(await size(), [256, 256])
    assert.equal(await tagText(page), null)

    // The header button holds it while pressed and lets go when the pointer leaves.
    const b = await rect(page, '.ed-head .before')
    await page.mouse.move(b.x + b.w / 2, b.y + b.h / 2)
    await page.mouse.down()
    assert.equal(await tagText(page), 'Antes')
    await page.mouse.move(b.x + b.w / 2, b.y + b.h + 40)
    assert.equal(await tagText(page), null)
    await page.mouse.up()
    await page.keyboard.press('y')
    assert.equal(await page.locator('.editor .split').count(), 0)
  })

  it('drags the split handle to a quarter and keeps it between the picture\'s ends', async () => {
    await page.keyboard.press('y')
    assert.ok(await page.locator('.ed-head .side.on').count())
    const handle = page.locator('.editor .split')
    const left = () => handle.evaluate((e) => e.style.left)
    assert.equal(await left(), '50%')
    const drag = async (toX) => {
      const h = await rect(page, '.editor .split')
      await page.mouse.move(h.x + h.w / 2, h.y + h.h / 2)
      await page.mouse.down()
      await page.mouse.move(toX, h.y + 10, { steps: 6 })
      await page.mouse.up()
    }
    const frame = await rect(page, '.editor .develop .frame')
    await drag(frame.x + frame.w / 4)
    near(parseFloat(await left()), 25, 'a quarter', 0.6)
    assert.equal(await page.locator('.editor .area.zoomed').count(), 0, 'the drag on the handle did not zoom')
    assert.deepEqual(await texts(page, '.editor .split .side-label'), ['Antes', 'Depois'])
    await shot('split-quarter-dark')
    await page.evaluate(() => { window.__qxTest.store.state.theme = 'light' })
    await page.waitForTimeout(150)
    await shot('split-quarter-light')
    await page.evaluate(() => { window.__qxTest.store.state.theme = 'dark' })
    // Beyond the ends, even outside the canvas area: 0 and 1.
    await drag(frame.x - 300)
    assert.equal(await left(), '0%')
    await drag(frame.x + frame.w + 400)
    assert.equal(await left(), '100%')
    // A click on the handle does not reach the area.
    const h = await rect(page, '.editor .split')
    await page.mouse.click(h.x + h.w / 2, h.y + h.h / 2)
    assert.equal(await page.locator('.editor .area.zoomed').count(), 0)
    await page.keyboard.press('y')
  })

  it('zooms at the clicked point, pans with the pointer and unzooms on the next click', async () => {
    await drawn(page)
    assert.equal(await page.$eval('.editor .area', (a) => getComputedStyle(a).cursor), 'zoom-in')
    const c = await rect(page, '.editor .develop canvas')
    await page.mouse.click(c.x + c.w * 0.25, c.y + c.h * 0.75)
    assert.equal(await page.locator('.editor .develop .frame.zoom').count(), 1)
    assert.equal(await page.$eval('.editor .area', (a) => getComputedStyle(a).cursor), 'zoom-out')
    const [ox, oy] = percents(await origin(page))
    near(ox, 25, 'origin x')
    near(oy, 75, 'origin y')
    await page.waitForTimeout(350)
    await shot('zoomed')
    // Moving: percent of the whole canvas area.
    const a = await rect(page, '.editor .area')
    await page.mouse.move(a.x + a.w * 0.8, a.y + a.h * 0.1, { steps: 3 })
    const [mx, my] = percents(await origin(page))
    near(mx, 80, 'panned x')
    near(my, 10, 'panned y')
    // The header's zoom button keeps the origin.
    await page.click('.ed-head .zoom')
    assert.equal(await page.locator('.editor .develop .frame.zoom').count(), 0)
    await page.click('.ed-head .zoom')
    assert.equal(await page.locator('.editor .develop .frame.zoom').count(), 1)
    assert.deepEqual(percents(await origin(page)), [mx, my])
    // A change of photo turns zoom off.
    await page.keyboard.press('ArrowRight')
    await drawn(page)
    assert.equal(await page.locator('.editor .develop .frame.zoom').count(), 0)
    await page.keyboard.press('ArrowLeft')
  })

  it('shows "Sem ajustes" only for no edit or an identity edit, and not side by side', async () => {
    const id = order[4]
    await openEditorOn(id)
    for (const [edit, tag] of [
      [null, 'Sem ajustes'],
      [{ exposure: 0, contrast: 0, grayscale: false, angle: 0, aspect: null, preset: 'natural' }, 'Sem ajustes'],
      [{ exposure: 0.2 }, null],
      [{ grayscale: true }, null],
      [{ angle: -2.5 }, null],
    ]) {
      await setPhotos(page, { [id]: { edit } })
      await settles(page, () => tagText(page), tag, JSON.stringify(edit))
    }
    await setPhotos(page, { [id]: { edit: null } })
    await page.keyboard.press('Y')
    assert.equal(await tagText(page), null, 'side by side hides the tag')
    await page.keyboard.press('y')
    assert.equal(await tagText(page), 'Sem ajustes')
  })

  it('shows the film strip: dimming, active border, batch ring, edited dot, Ctrl+click and centring', async () => {
    const [a, m1, m2, m3, e, s] = [order[9], order[7], order[8], order[11], order[10], order[12]]
    const edited = await page.evaluate((id) => window.__qxTest.store.photoById.value.get(id).thumb, 'DARK')
    await setPhotos(page, { [e]: { edit: { exposure: 0.5 }, editedThumb: edited } })
    await openEditorOn(a)
    // Three photos batch-marked by Ctrl+click in the strip.
    for (const id of [m1, m2, m3]) await page.click(`.strip .thumb[data-id=${JSON.stringify(id)}]`, { modifiers: ['Control'] })
    assert.deepEqual((await st(page)).marked, [m1, m2, m3])
    assert.equal((await st(page)).activeId, a, 'Ctrl+click leaves the active photo')
    assert.equal(await page.locator('.strip .thumb').count(), order.length)
    const look = (id) => page.$eval(`.strip .thumb[data-id=${JSON.stringify(id)}]`, (b) => {
      const cs = getComputedStyle(b)
      return { opacity: Number(cs.opacity), border: cs.borderTopColor, ring: cs.boxShadow !== 'none', dot: !!b.querySelector('.edited'),
        src: b.querySelector('img')?.getAttribute('src') ?? null }
    })
    const selected = await page.evaluate(() => window.__qxTest.store.finalSelection.value.map((p) => p.id))
    const plain = order.find((id) => ![a, m1, m2, m3, e].includes(id) && !selected.includes(id))
    const chosenOne = order.find((id) => ![a, m1, m2, m3, e].includes(id) && selected.includes(id))
    assert.ok(plain && chosenOne, 'the album has a photo of each kind')
    // The thumbnails fade to their opacity.
    await transitionsDone(page, '.strip .thumb')
    const [la, lm, lp, lc, le] = await Promise.all([a, m1, plain, chosenOne, e].map(look))
    assert.equal(la.opacity, 1)
    assert.equal(la.border, 'rgb(91, 124, 250)', 'the accent border')
    assert.equal(lm.opacity, 1)
    assert.ok(lm.ring && !la.ring, 'the batch ring')
    assert.ok(lp.opacity < lc.opacity && lc.opacity < 1, `dimmed ${lp.opacity}, selected ${lc.opacity}`)
    assert.ok(le.dot && !lp.dot)
    // addresses carry the album's analysis time, so that a re-analysed picture is loaded anew
    const version = await page.evaluate(() => window.__qxTest.store.state.album.analyzedAt)
    const address = (path) => '/__file/' + encodeURIComponent(path) + '?v=' + version
    assert.equal(le.src, address(edited), 'the edited thumbnail')
    assert.equal(lp.src, address(await page.evaluate((id) => window.__qxTest.store.photoById.value.get(id).thumb, plain)))
    await shot('strip-three-marked')

    // Ctrl+click again takes the mark off; a plain click makes a photo active.
    await page.click(`.strip .thumb[data-id=${JSON.stringify(m2)}]`, { modifiers: ['Control'] })
    assert.deepEqual((await st(page)).marked, [m1, m3])
    await page.click(`.strip .thumb[data-id=${JSON.stringify(s)}]`)
    assert.equal((await st(page)).activeId, s)
    // Once the smooth scroll settles the active thumbnail stands in the strip's middle, as far as the
    // strip's ends allow.
    const centred = (id) => page.waitForFunction((id) => {
      const strip = document.querySelector('.editor .strip')
      const th = strip.querySelector(`.thumb[data-id=${JSON.stringify(id)}]`)
      const r = strip.getBoundingClientRect()
      const b = th.getBoundingClientRect()
      const want = b.left + b.width / 2 - (r.left + r.width / 2) + strip.scrollLeft
      const end = strip.scrollWidth - strip.clientWidth
      const expected = Math.min(Math.max(want, 0), end)
      return Math.abs(strip.scrollLeft - expected) < 2 && expected > 0 ? expected : false
    }, id, { timeout: 30_000 })
    await centred(s)
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('ArrowLeft')
    await centred(order[order.indexOf(s) - 2])
    await page.evaluate(() => { window.__qxTest.store.state.marked = new Set() })
  })

  it('keeps "\\" and Y acting after a slider was dragged, and types Y in the preset name field', async () => {
    const id = order[2]
    await setPhotos(page, { [id]: { edit: { exposure: 0.1 } } })
    await openEditorOn(id)
    await drawn(page)
    const slider = page.locator("xpath=//*[normalize-space(text())='Exposição']/ancestor::*[.//input[@type='range']][1]//input[@type='range']")
    const b = await slider.boundingBox()
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2)
    await page.mouse.down()
    await page.mouse.move(b.x + b.width * 0.8, b.y + b.height / 2, { steps: 4 })
    await page.mouse.up()
    assert.equal(await page.evaluate(() => document.activeElement?.type), 'range', 'the slider keeps the focus')
    const exposure = await page.evaluate((id) => window.__qxTest.store.photoById.value.get(id).edit.exposure, id)
    assert.ok(exposure > 0.1, String(exposure))
    await page.keyboard.down('\\')
    assert.equal(await tagText(page), 'Antes')
    await page.keyboard.up('\\')
    assert.equal(await tagText(page), null)
    await page.keyboard.press('y')
    assert.equal(await page.locator('.editor .split').count(), 1, 'Y on a focused slider toggles side by side')
    await page.keyboard.press('y')
    assert.equal(await page.locator('.editor .split').count(), 0)
    // The slider keeps its own arrow keys: the photo stays.
    await slider.focus()
    await page.keyboard.press('ArrowRight')
    assert.equal((await st(page)).activeId, id)

    await page.locator('.edit-panel button', { hasText: 'Salvar atual' }).click()
    const field = page.locator('.edit-panel input[placeholder="Nome do perfil"]')
    assert.equal(await field.evaluate((f) => f === document.activeElement), true, 'the name field takes the focus')
    await page.keyboard.type('Yy\\')
    assert.equal(await field.inputValue(), 'Yy\\')
    assert.equal(await page.locator('.editor .split').count(), 0, 'typing Y does not toggle side by side')
    assert.equal(await tagText(page), null, 'typing "\\" does not hold the original')
    await page.keyboard.press('Escape')
    assert.equal(await field.count(), 0)
  })

  it('without an active photo shows only the tag and the navigation buttons', async () => {
    await page.evaluate(() => { window.__qxTest.store.state.activeId = null })
    assert.equal(await page.locator('.ed-head').count(), 0)
    assert.equal(await page.locator('.editor canvas, .editor .area img').count(), 0)
    assert.equal(await tagText(page), 'Sem ajustes')
    assert.deepEqual(await page.$$eval('.stage .round', (bs) => bs.map((b) => b.disabled)), [true, false])
    assert.equal(await page.locator('.edit-panel button', { hasText: 'Auto nesta' }).isDisabled(), true)
    await page.click('.stage .next')
    assert.equal((await st(page)).activeId, order[1], 'an active photo not shown counts as the first')
  })

  // Last: the page is reloaded without WebGL2 for good.
  it('falls back to the plain preview without WebGL2: the notice for 6 s, no zoom, on every photo', async () => {
    await t.context.addInitScript(() => {
      const get = HTMLCanvasElement.prototype.getContext
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return kind === 'webgl2' ? null : get.call(this, kind, ...rest)
      }
    })
    await page.reload()
    await page.waitForFunction(() => window.__qxTest && window.__qxTest.store.state.authReady)
    await t.openAlbum('Casamento Ana & Leo')
    await page.locator(`.card[data-id="${order[3]}"] .frame`).click()
    await pauseClock(page)
    await page.keyboard.press('d')
    const notice = page.locator('.notice', { hasText: 'Preview de edição indisponível' })
    await notice.waitFor()
    assert.equal(await notice.locator('.notice-text').textContent(), 'Preview de edição indisponível: WebGL2 indisponível')
    assert.equal(await notice.getAttribute('data-kind'), 'error')
    await page.waitForFunction(() => document.querySelector('.editor .area img.plain')?.complete)
    assert.equal(await page.locator('.editor canvas').count(), 0)
    // Scaled to fit the area, not at the preview's own 256 x 320.
    const [box, area] = [await rect(page, '.editor .area img.plain'), await rect(page, '.editor .area')]
    assert.ok(box.h > 320 && Math.abs(box.h - area.h) < 1 && Math.abs(box.w - area.w) < 1, JSON.stringify([box, area]))
    await shot('preview-failed')
    await page.clock.runFor(5800)
    await page.waitForTimeout(60)
    assert.equal(await notice.count(), 1, 'still there before 6 s')
    await page.clock.runFor(300)
    await notice.waitFor({ state: 'detached' })
    await page.clock.resume()

    await page.keyboard.press('ArrowRight')
    assert.equal((await st(page)).activeId, order[4])
    const img = page.locator('.editor .area img.plain')
    await page.waitForFunction((src) => document.querySelector('.editor .area img.plain')?.getAttribute('src')?.includes(src),
      encodeURIComponent(order[4]))
    assert.equal(await page.locator('.notice', { hasText: 'Preview de edição' }).count(), 0, 'one notice, not one per photo')
    await img.click()
    assert.equal(await page.locator('.editor .area.zoomed').count(), 0, 'a click does not zoom')
    // Leaving and coming back tries the renderer again (and fails again here).
    await page.keyboard.press('g')
    await page.keyboard.press('d')
    await notice.waitFor()
  })
})
