// The loupe as a person uses it: opened from the grid, its position, the thumbnail at once and the
// preview over it, the face boxes by eye state, F and Z, zoom and pan, marks, the film strip.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { settles, transitionsDone } from './harness/frame.mjs'
import { copyFileSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { ALBUM, pickOf, pointIn, shootWith, shot, skip, startAlbums, texts } from './viewers-setup.mjs'

const face = (x, y, w, h, ear, score = 0.9) => ({ x, y, w, h, score, leftEar: ear, rightEar: ear, sharpness: 30, descriptor: Array(128).fill(0.05), landmarks: [] })

describe('loupe', { skip: skip ?? false }, () => {
  let t, page
  const store = (fn, arg) => page.evaluate(fn, arg)
  const view = () => store(() => window.__qxTest.store.state.view)
  const activeId = () => store(() => window.__qxTest.store.state.activeId)
  const position = async () => (await texts(page, '.loupe .bar .pos'))[0]
  const faceBoxes = () => page.$$eval('.loupe .box .face', (els) => els.map((e) => {
    const box = e.parentElement.getBoundingClientRect()
    const r = e.getBoundingClientRect()
    const cs = getComputedStyle(e)
    return {
      label: e.textContent.trim(), colour: cs.borderTopColor, labelColour: getComputedStyle(e.firstElementChild).backgroundColor,
      rect: [(r.left - box.left) / box.width, (r.top - box.top) / box.height, r.width / box.width, r.height / box.height].map((v) => Math.round(v * 1000) / 1000),
      through: cs.pointerEvents,
    }
  }))
  async function openFromGrid(id) {
    if ((await view()) !== 'grid') await page.keyboard.press('g')
    await page.locator(`.grid .card[data-id="${id}"] .foot`).click()
    await page.keyboard.press('Enter')
    await page.waitForSelector('.loupe')
  }

  before(async () => {
    t = await startAlbums({
      albums: [shootWith((p) => {
        // One closed face and one open; a narrow face with a low ratio and a face of a low detection score.
        p.IMG_0002.faces = [face(0.18, 0.2, 0.24, 0.2, 0.1), face(0.56, 0.24, 0.22, 0.19, 0.31)]
        p.TINYFACES.faces = [face(0.3, 0.3, 0.04, 0.05, 0.08), face(0.6, 0.5, 0.2, 0.16, 0.3, 0.12)]
        p.IMG_0004.edit = { exposure: 0.7, vibrance: 50, contrast: 20 }
        p.IMG_0005.edit = { exposure: 0, auto: true, preset: 'natural' }
        p.IMG_0006.width = null
        p.IMG_0007.height = 0
      })],
    })
    page = t.page
    await t.openAlbum(ALBUM)
    await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running)
  })
  after(async () => { await t?.stop() })

  it('opens with Enter from the grid at the photo\'s place, and steps through the visible photos', async () => {
    const order = await page.$$eval('.grid .card', (els) => els.map((e) => e.dataset.id))
    const id = order[2]
    await openFromGrid(id)
    assert.equal(await view(), 'loupe')
    assert.equal((await texts(page, '.loupe .bar .name'))[0], await store((id) => window.__qxTest.store.photoById.value.get(id).name, id))
    assert.equal(await position(), `3 / ${order.length}`)
    // The action bar does not float over the loupe.
    assert.equal(await page.locator('.actionbar').count(), 0)
    await page.locator('.loupe .nav.next').click()
    assert.equal(await activeId(), order[3])
    assert.equal(await position(), `4 / ${order.length}`)
    await page.locator('.loupe .nav.prev').click()
    await page.locator('.loupe .nav.prev').click()
    await page.locator('.loupe .nav.prev').click()
    assert.equal(await position(), `1 / ${order.length}`)
    assert.ok(await page.locator('.loupe .nav.prev').isDisabled())
    assert.equal(await page.$eval('.loupe .nav.prev', (b) => getComputedStyle(b).opacity), '0.3')
    await page.locator('.loupe .strip .thumb').last().click()
    assert.equal(await position(), `${order.length} / ${order.length}`)
    assert.ok(await page.locator('.loupe .nav.next').isDisabled())
    assert.ok(!(await page.locator('.loupe .nav.prev').isDisabled()))
    await page.keyboard.press('g')
    assert.equal(await view(), 'grid')
  })

  it('reads 0 when the active photo is filtered out: previous disabled, next enabled', async () => {
    await page.locator('.grid .card[data-id="SOFT"] .foot').click()
    await page.locator('.chips .chip[data-key="eyes"]').click()
    const visible = await page.$$eval('.grid .card', (els) => els.map((e) => e.dataset.id))
    assert.ok(!visible.includes('SOFT'))
    // Enter on the focused chip would be the chip's; the title takes the focus away.
    await page.locator('.album .head h1').click()
    await page.keyboard.press('Enter')
    assert.equal(await position(), `0 / ${visible.length}`)
    assert.ok(await page.locator('.loupe .nav.prev').isDisabled())
    assert.ok(!(await page.locator('.loupe .nav.next').isDisabled()))
    await page.keyboard.press('g')
    await page.locator('.chips .chip[data-key="all"]').click()
  })

  it('boxes every face by eye state, purple for closed and green for the rest', async () => {
    await openFromGrid('IMG_0002')
    await page.waitForSelector('.loupe .preview.loaded')
    const boxes = await faceBoxes()
    assert.deepEqual(boxes.map((b) => [b.label, b.colour, b.labelColour]), [
      ['olhos fechados', 'rgb(166, 124, 245)', 'rgb(166, 124, 245)'],
      ['olhos abertos', 'rgb(62, 207, 116)', 'rgb(62, 207, 116)'],
    ])
    assert.deepEqual(boxes.map((b) => b.rect), [[0.18, 0.2, 0.24, 0.2], [0.56, 0.24, 0.22, 0.19]])
    assert.ok(boxes.every((b) => b.through === 'none'))
    await shot(page, 'loupe-faces')
    // A narrow face is open whatever its ratio; a face of low detection score is still boxed.
    await page.locator('.loupe .strip .thumb[data-id="TINYFACES"]').click()
    assert.deepEqual((await faceBoxes()).map((b) => b.label), ['olhos abertos', 'olhos abertos'])
    await page.locator('.loupe .strip .thumb[data-id="BLINK"]').click()
    assert.deepEqual((await faceBoxes()).map((b) => b.label), ['olhos fechados'])
    await page.locator('.loupe .strip .thumb[data-id="SOFT"]').click()
    assert.deepEqual(await faceBoxes(), [])
    // A name from the files is text, never markup.
    const hostile = '<img src=x onerror="window.__pwned=1">'
    await page.locator(`.loupe .strip .thumb[data-id=${JSON.stringify(hostile)}]`).click()
    assert.equal((await texts(page, '.loupe .bar .name'))[0], hostile + '.jpg')
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
  })

  it('hides and shows the boxes with F and zooms with Z, only while it shows', async () => {
    await page.locator('.loupe .strip .thumb[data-id="IMG_0002"]').click()
    const facesBtn = page.locator('.loupe .bar .faces')
    const zoomBtn = page.locator('.loupe .bar .zoom')
    assert.equal(await facesBtn.getAttribute('title'), 'Mostrar rostos (F)')
    assert.equal(await zoomBtn.getAttribute('title'), 'Zoom (Z ou clique)')
    const on = (l) => l.evaluate((b) => b.classList.contains('on'))
    assert.ok(await on(facesBtn))
    await page.keyboard.press('f')
    assert.equal((await faceBoxes()).length, 0)
    assert.ok(!(await on(facesBtn)))
    await page.keyboard.press('F')
    assert.equal((await faceBoxes()).length, 2)
    await page.keyboard.press('z')
    assert.ok(await on(zoomBtn))
    assert.ok(await page.locator('.loupe .box').evaluate((b) => b.classList.contains('zoomed')))
    assert.equal((await faceBoxes()).length, 0, 'no boxes while zoomed')
    await page.keyboard.press('z')
    assert.equal((await faceBoxes()).length, 2)
    // The buttons do the same.
    await facesBtn.click()
    assert.equal((await faceBoxes()).length, 0)
    await facesBtn.click()
    // In the grid the keys reach no loupe; back in the loupe it starts unzoomed with boxes.
    await page.keyboard.press('f')
    await page.keyboard.press('g')
    await page.keyboard.press('z')
    await page.keyboard.press('f')
    await page.keyboard.press('Enter')
    assert.equal((await faceBoxes()).length, 2)
    assert.equal(await page.locator('.loupe .box.zoomed').count(), 0)
  })

  it('zooms at the clicked point and pans with the pointer', async () => {
    const box = page.locator('.loupe .box')
    const area = page.locator('.loupe .area')
    assert.equal(await area.evaluate((e) => getComputedStyle(e).cursor), 'zoom-in')
    const at = await pointIn(box, 0.3, 0.6)
    await page.mouse.click(at.x, at.y)
    const origin = () => box.evaluate((b) => b.style.transformOrigin.split(' ').map((v) => Math.round(parseFloat(v))))
    assert.deepEqual(await origin(), [30, 60])
    assert.ok(await box.evaluate((b) => b.classList.contains('zoomed')))
    assert.equal(await area.evaluate((e) => getComputedStyle(e).cursor), 'zoom-out')
    // While zoomed the pointer pans in percent of the whole area.
    const to = await pointIn(area, 0.9, 0.1)
    await page.mouse.move(to.x, to.y, { steps: 3 })
    assert.deepEqual(await origin(), [90, 10])
    await settles(page, () => box.evaluate((b) => getComputedStyle(b).transform), 'matrix(2.6, 0, 0, 2.6, 0, 0)')
    await shot(page, 'loupe-zoomed')
    // A change of photo turns the zoom off.
    await page.keyboard.press('ArrowRight')
    assert.equal(await page.locator('.loupe .box.zoomed').count(), 0)
    assert.ok(!(await page.locator('.loupe .bar .zoom').evaluate((b) => b.classList.contains('on'))))
  })

  it('shows the thumbnail at once and fades the preview in over it when it has loaded', async () => {
    // A preview of its own, held back by the network until released.
    const src = await store(() => window.__qxTest.store.photoById.value.get('IMG_0003').thumb)
    mkdirSync(join(t.cache, 'previews'), { recursive: true })
    const preview = join(t.cache, 'previews', 'IMG_0003-big.jpg')
    copyFileSync(src, preview)
    let release
    const gate = new Promise((r) => { release = r })
    await page.route((url) => url.pathname.includes('IMG_0003-big'), async (route) => { await gate; await route.continue() })
    await page.locator('.loupe .strip .thumb[data-id="SOFT"]').click()
    await store((p) => { window.__qxTest.store.photoById.value.get('IMG_0003').preview = p }, preview)
    await page.locator('.loupe .strip .thumb[data-id="IMG_0003"]').click()
    await page.waitForFunction(() => { const i = document.querySelector('.loupe .thumb-img'); return i && i.complete && i.naturalWidth > 0 })
    assert.equal(await page.$eval('.loupe .preview', (i) => [i.classList.contains('loaded'), getComputedStyle(i).opacity].join()), 'false,0')
    release()
    await page.waitForSelector('.loupe .preview.loaded')
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.loupe .preview')).opacity === '1')
    assert.equal(await page.$eval('.loupe .preview', (i) => getComputedStyle(i).transitionDuration.split(',')[0].trim()), '0.2s')
    await page.unroute((url) => url.pathname.includes('IMG_0003-big'))
  })

  it('draws an edit that changes something live, without boxes; an identity edit stays plain', async () => {
    await page.locator('.loupe .strip .thumb[data-id="IMG_0004"]').click()
    await page.waitForSelector('.loupe .develop .frame.ready')
    assert.equal(await page.locator('.loupe .box').count(), 0)
    assert.equal(await page.locator('.loupe .face').count(), 0)
    // A click on the live preview zooms it about the point in the whole area.
    const area = page.locator('.loupe .area')
    const at = await pointIn(area, 0.25, 0.5)
    await page.mouse.click(at.x, at.y)
    assert.deepEqual(await page.$eval('.loupe .develop .frame', (f) => [f.classList.contains('zoom'), f.style.transformOrigin.split(' ').map((v) => Math.round(parseFloat(v))).join()]), [true, '25,50'])
    await page.mouse.click(at.x, at.y)
    await transitionsDone(page, '.loupe .develop .frame')
    await shot(page, 'loupe-edited')
    // A new renderer for every photo.
    const first = await page.$('.loupe .develop canvas')
    await page.locator('.loupe .strip .thumb[data-id="IMG_0005"]').click()
    assert.equal(await page.locator('.loupe .develop').count(), 0, 'an identity edit is drawn plain')
    assert.equal((await faceBoxes()).length, 2)
    await page.locator('.loupe .strip .thumb[data-id="IMG_0004"]').click()
    await page.waitForSelector('.loupe .develop .frame.ready')
    assert.ok(await page.$eval('.loupe .develop canvas', (c, old) => c !== old, first))
  })

  it('shows the plain photo with its boxes where the live preview cannot start', async () => {
    await page.keyboard.press('g')
    await page.evaluate(() => {
      const get = (window.__getContext = HTMLCanvasElement.prototype.getContext)
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { return kind === 'webgl2' ? null : get.call(this, kind, ...rest) }
    })
    await openFromGrid('IMG_0004')
    await page.waitForSelector('.loupe .box .preview.loaded')
    assert.equal(await page.locator('.loupe .develop').count(), 0)
    assert.equal((await faceBoxes()).length, 1)
    await page.evaluate(() => { HTMLCanvasElement.prototype.getContext = window.__getContext })
  })

  it('lays out a photo without width or height at 1.5', async () => {
    for (const id of ['IMG_0006', 'IMG_0007', 'IMG_0003']) {
      await page.locator(`.loupe .strip .thumb[data-id="${id}"]`).click()
      const [w, h] = await page.$eval('.loupe .box', (b) => [b.offsetWidth, b.offsetHeight])
      const [aw, ah] = await page.$eval('.loupe .area', (a) => [a.clientWidth, a.clientHeight])
      const ratio = id === 'IMG_0003' ? 0.8 : 1.5
      assert.ok(Math.abs(w / h - ratio) < 0.01, `${id}: ${w} x ${h}`)
      assert.ok((Math.abs(w - aw) <= 1 && h <= ah + 1) || (Math.abs(h - ah) <= 1 && w <= aw + 1), `${id} fills the area ${aw} x ${ah}: ${w} x ${h}`)
    }
  })

  it('chooses, rejects, rates and exports from the bar', async () => {
    await page.locator('.loupe .strip .thumb[data-id="IMG_0001"]').click()
    const pick = page.locator('.loupe .bar .pick')
    const reject = page.locator('.loupe .bar .reject')
    assert.equal(await pick.getAttribute('title'), 'Escolher (P)')
    assert.equal(await reject.getAttribute('title'), 'Rejeitar (X)')
    assert.equal((await pick.textContent()).trim(), 'Escolhida')
    // "Escolhida" keeps the pick at 1.
    await pick.click()
    assert.equal(await pickOf(page, 'IMG_0001'), 1)
    await pick.click()
    assert.equal(await pickOf(page, 'IMG_0001'), 1)
    assert.equal((await pick.textContent()).trim(), 'Escolhida')
    await reject.click()
    assert.equal(await pickOf(page, 'IMG_0001'), -1)
    assert.ok(await reject.evaluate((b) => b.classList.contains('rejected')))
    assert.equal(await reject.evaluate((b) => getComputedStyle(b).color), 'rgb(240, 102, 79)')
    assert.equal((await pick.textContent()).trim(), 'Escolher')
    await pick.click()
    assert.ok(!(await reject.evaluate((b) => b.classList.contains('rejected'))))
    await page.locator('.loupe .bar .stars svg[data-k="3"]').click()
    assert.equal(await store(() => window.__qxTest.store.photoById.value.get('IMG_0001').user.rating), 3)
    const chosen = await store(() => window.__qxTest.store.finalSelection.value.length)
    const exp = page.locator('.loupe .bar .export')
    assert.equal((await exp.textContent()).trim(), `Exportar ${chosen}`)
    assert.equal(await exp.getAttribute('title'), 'Exportar (⌘E)')
    await exp.click()
    assert.equal(await store(() => window.__qxTest.store.state.modal), 'export')
    await page.keyboard.press('Escape')
    assert.equal(await store(() => window.__qxTest.store.state.modal), null)
  })

  it('dims the film strip by mark, dots the chosen and centres the active thumbnail', async () => {
    await page.locator('.loupe .strip .thumb[data-id="SOFT"]').click()
    await page.locator('.loupe .bar .reject').click()
    await page.locator('.loupe .strip .thumb[data-id="IMG_0002"]').click()
    const looks = await page.$$eval('.loupe .strip .thumb', (els) => els.map((e) => [e.dataset.id, e.style.opacity, !!e.querySelector('.dot')]))
    const expected = await store(() => {
      const s = window.__qxTest.store
      return s.visible.value.map((p) => {
        const v = s.ai.value.byId.get(p.id)
        const o = p.id === s.state.activeId ? '1' : v.selected ? '0.9' : v.pick === -1 ? '0.3' : '0.6'
        return [p.id, o, !!v.selected]
      })
    })
    assert.deepEqual(looks, expected)
    assert.deepEqual(['1', '0.9', '0.6', '0.3'].map((o) => looks.some(([, l]) => l === o)), [true, true, true, true], JSON.stringify(looks))
    assert.equal(await page.$eval('.loupe .strip .thumb.active', (e) => getComputedStyle(e).borderTopColor), 'rgb(91, 124, 250)')
    // The strip scrolls smoothly until the active thumbnail stands in its middle.
    const offCentre = () => page.$eval('.loupe .strip', (s) => {
      const a = s.querySelector('.thumb.active').getBoundingClientRect()
      const r = s.getBoundingClientRect()
      return Math.abs(a.left + a.width / 2 - (r.left + r.width / 2))
    })
    assert.ok(await page.$eval('.loupe .strip', (s) => s.scrollWidth > s.clientWidth), 'the strip scrolls')
    {
      const ids = looks.map(([id]) => id)
      await page.locator(`.loupe .strip .thumb[data-id="${ids[Math.floor(ids.length / 2)]}"]`).click()
      await page.waitForFunction(() => {
        const s = document.querySelector('.loupe .strip')
        const a = s.querySelector('.thumb.active').getBoundingClientRect()
        const r = s.getBoundingClientRect()
        return Math.abs(a.left + a.width / 2 - (r.left + r.width / 2)) < 2
      })
      assert.ok((await offCentre()) < 2)
    }
    // An edited thumbnail takes the place of the thumbnail; without a thumbnail the button stays empty.
    const [edited, plain] = await store(() => {
      const s = window.__qxTest.store
      const p = s.photoById.value.get('IMG_0004')
      p.editedThumb = s.photoById.value.get('BLINK').thumb
      return [p.editedThumb, s.photoById.value.get('IMG_0003').thumb]
    })
    await page.waitForFunction((src) => document.querySelector('.loupe .strip .thumb[data-id="IMG_0004"] img').getAttribute('src').split('?')[0] === src,
      '/__file/' + encodeURIComponent(edited))
    assert.equal((await page.getAttribute('.loupe .strip .thumb[data-id="IMG_0003"] img', 'src')).split('?')[0], '/__file/' + encodeURIComponent(plain))
    assert.equal(await page.getAttribute('.loupe .strip .thumb[data-id="IMG_0003"] img', 'loading'), 'lazy')
    assert.equal(await page.locator('.loupe .strip .thumb[data-id="BROKEN"] img').count(), 0)
    await shot(page, 'loupe-strip')
  })
})
