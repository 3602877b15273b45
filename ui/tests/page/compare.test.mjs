// The compare view as a person uses it: photos marked on the grid or a stack opened, the panes'
// layout, one zoom point for every pane, the marks from the footers and the hint for too few.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { settles } from './harness/frame.mjs'
import { ALBUM, pickOf, pointIn, shootWith, shot, skip, startAlbums, texts } from './viewers-setup.mjs'

const EDITED = { exposure: 0.6, contrast: 30, vibrance: 40 }

describe('compare', { skip: skip ?? false }, () => {
  let t, page
  const state = () => page.evaluate(() => {
    const s = window.__qxTest.store
    return { view: s.state.view, activeId: s.state.activeId, marked: [...s.state.marked] }
  })
  const header = async () => (await texts(page, '.compare .sub'))[0]
  const paneIds = () => page.$$eval('.compare .pane', (els) => els.map((e) => e.dataset.id))
  // Panes per row, read from where they stand.
  const rows = () => page.$$eval('.compare .pane', (els) => {
    const tops = new Map()
    for (const e of els) { const y = Math.round(e.getBoundingClientRect().top); tops.set(y, (tops.get(y) ?? 0) + 1) }
    return [...tops.entries()].sort((a, b) => a[0] - b[0]).map(([, n]) => n)
  })
  const cardIds = () => page.$$eval('.grid .card', (els) => els.map((e) => e.dataset.id))
  async function backToGrid() {
    await page.keyboard.press('Escape')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.grid .card')
  }
  /** Marks cards by their circles, in this order: grid places (numbers) or photo ids. */
  async function mark(which) {
    const ids = await cardIds()
    const chosen = which.map((w) => (typeof w === 'number' ? ids[w] : w))
    for (const id of chosen) await page.locator(`.grid .card[data-id="${id}"] .check`).click()
    return chosen
  }

  before(async () => {
    // Two photos carry an edit, so their panes draw through the live preview.
    t = await startAlbums({ albums: [shootWith((p) => { p.IMG_0002.edit = EDITED; p.IMG_0004.edit = { ...EDITED, exposure: -0.8 } })] })
    page = t.page
    await t.openAlbum(ALBUM)
    await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running)
  })
  after(async () => { await t?.stop() })

  it('lays out two, four and seven marked photos: a row of 2, rows of 3 + 1, and the first six added', async () => {
    const two = await mark([3, 1])
    await page.locator('.actionbar button:has-text("Comparar")').click()
    assert.equal((await state()).view, 'compare')
    assert.deepEqual(await paneIds(), two)
    assert.deepEqual(await rows(), [2])
    assert.equal(await header(), '2 fotos · seleção em lote · clique para dar zoom no mesmo ponto em todas')
    assert.equal((await texts(page, '.compare h1'))[0], 'Comparar')
    // The action bar floats over the compare view, below the panes.
    const bar = await page.locator('.actionbar').boundingBox()
    const lowest = Math.max(...await page.$$eval('.compare .pane', (els) => els.map((e) => e.getBoundingClientRect().bottom)))
    assert.ok(lowest <= bar.y, `panes end at ${lowest}, the action bar starts at ${bar.y}`)
    await shot(page, 'compare-2')

    await backToGrid()
    const four = await mark([0, 2, 4, 5])
    await page.keyboard.press('c')
    assert.deepEqual(await paneIds(), four)
    assert.deepEqual(await rows(), [3, 1])
    const widths = await page.$$eval('.compare .pane', (els) => els.map((e) => Math.round(e.getBoundingClientRect().width)))
    assert.equal(new Set(widths).size, 1, 'equal columns ' + widths)
    const heights = await page.$$eval('.compare .pane', (els) => els.map((e) => e.getBoundingClientRect().height))
    assert.ok(heights.every((h) => h >= 320), 'panes at least 320 px high ' + heights)
    await shot(page, 'compare-4')

    await backToGrid()
    const seven = await mark(['IMG_0002', 'SOFT', 'IMG_0004', 'DARK', 'BLOWN', 'IMG_0001', 'IMG_0003'])
    await page.keyboard.press('c')
    assert.deepEqual(await paneIds(), seven.slice(0, 6))
    assert.deepEqual(await rows(), [3, 3])
    assert.match(await header(), /^6 fotos · seleção em lote/)
    const six = await page.$$eval('.compare .pane', (els) => els.map((e) => e.getBoundingClientRect().height))
    assert.ok(six.every((h) => h >= 320), 'panes at least 320 px high ' + six)
  })

  it('shares one zoom point between every pane, the edited ones included', async () => {
    const zoomBtn = page.locator('.compare .head .btn')
    assert.equal((await texts(page, '.compare .head .btn'))[0], 'Ajustar')
    const first = page.locator('.compare .pane .image').first()
    const at = await pointIn(first, 0.25, 0.75)
    await page.mouse.click(at.x, at.y)
    assert.equal((await texts(page, '.compare .head .btn'))[0], 'Zoom 260%')
    assert.ok(await zoomBtn.evaluate((b) => b.classList.contains('on')))
    // Each pane's zoom origin in whole percent (the click lands on a pixel, not on the exact fraction).
    const origins = () => page.$$eval('.compare .pane .image', (els) => els.map((e) => {
      const el = e.querySelector('img') ?? e.querySelector('.develop .frame')
      return el ? el.style.transformOrigin.split(' ').map((v) => Math.round(parseFloat(v)) + '%').join(' ') : 'none'
    }))
    const zoomed = () => page.$$eval('.compare .pane .image', (els) => els.map((e) =>
      (e.querySelector('img') ? e.classList.contains('zoomed') : e.querySelector('.develop .frame').classList.contains('zoom'))))
    assert.deepEqual(await origins(), Array(6).fill('25% 75%'))
    assert.deepEqual(await zoomed(), Array(6).fill(true))
    // Both edited photos draw through a renderer of their own.
    assert.equal(await page.locator('.compare .pane canvas').count(), 2)
    await page.waitForFunction(() => document.querySelectorAll('.compare .develop .frame.ready').length === 2)
    // Moving over another pane pans every pane to that spot.
    const other = page.locator('.compare .pane .image').nth(4)
    const to = await pointIn(other, 0.8, 0.2)
    await page.mouse.move(to.x, to.y, { steps: 4 })
    assert.deepEqual(await origins(), Array(6).fill('80% 20%'))
    assert.equal(await page.$eval('.compare .pane .image', (e) => getComputedStyle(e).cursor), 'zoom-out')
    // Plain pictures and drawn frames alike are scaled by the one zoom factor, once their transition has run.
    await settles(page, () => page.$$eval('.compare .pane .image', (els) => els.map((e) =>
      getComputedStyle(e.querySelector('img') ?? e.querySelector('.develop .frame')).transform)),
    Array(6).fill('matrix(2.6, 0, 0, 2.6, 0, 0)'))
    await shot(page, 'compare-6-zoomed')
    // The header button toggles and keeps the point.
    await zoomBtn.click()
    assert.equal((await texts(page, '.compare .head .btn'))[0], 'Ajustar')
    assert.deepEqual(await zoomed(), Array(6).fill(false))
    assert.deepEqual(await origins(), Array(6).fill('80% 20%'))
    await page.mouse.move(to.x - 30, to.y + 30)
    assert.deepEqual(await origins(), Array(6).fill('80% 20%'), 'no panning while not zoomed')
    assert.equal(await page.$eval('.compare .pane .image', (e) => getComputedStyle(e).cursor), 'zoom-in')
  })

  it('makes the pane under the pointer the active photo, which the sidebar shows', async () => {
    const ids = await paneIds()
    for (const i of [2, 0]) {
      await page.locator('.compare .pane').nth(i).locator('footer').hover()
      assert.equal((await state()).activeId, ids[i])
      assert.equal((await texts(page, '.sidebar .active .file'))[0], await page.locator('.compare .pane').nth(i).locator('.name').textContent())
      assert.ok(await page.locator('.compare .pane').nth(i).evaluate((e) => e.classList.contains('active')))
    }
  })

  it('chooses, rejects a chosen one, keeps only one and rates from the footers', async () => {
    await backToGrid()
    const four = await mark([0, 1, 2, 3])
    await page.keyboard.press('c')
    const pane = (id) => page.locator(`.compare .pane[data-id="${id}"]`)
    const pickText = async (id) => (await pane(id).locator('.pick').textContent()).trim()
    // Every photo starts chosen by the automatic selection or not; "Escolhida" rejects, "Escolher" chooses.
    for (const id of four) {
      const before = await pickText(id)
      await pane(id).locator('.pick').click()
      if (before === 'Escolhida') {
        assert.equal(await pickOf(page, id), -1, id)
        assert.equal(await pickText(id), 'Escolher')
      } else {
        assert.equal(await pickOf(page, id), 1, id)
        assert.equal(await pickText(id), 'Escolhida')
        assert.equal(await pane(id).locator('.pick').evaluate((b) => getComputedStyle(b).color), 'rgb(62, 207, 116)')
      }
    }
    // Whatever the marks were, "Só esta" leaves one chosen and three rejected.
    await pane(four[2]).locator('.only').click()
    assert.equal(await pane(four[2]).locator('.only').getAttribute('title'), 'Escolhe esta e rejeita as outras')
    assert.deepEqual(await Promise.all(four.map((id) => pickOf(page, id))), [-1, -1, 1, -1])
    assert.equal(await pickText(four[2]), 'Escolhida')
    // Stars: a click sets the rating, a click on the same star takes it away.
    await pane(four[1]).locator('.stars svg[data-k="4"]').click()
    const rating = (id) => page.evaluate((id) => window.__qxTest.store.photoById.value.get(id).user.rating, id)
    assert.equal(await rating(four[1]), 4)
    assert.equal(await pane(four[1]).locator('.stars .star.lit').count(), 4)
    await pane(four[1]).locator('.stars svg[data-k="4"]').click()
    assert.equal(await rating(four[1]), null)
  })

  it('writes focus, eyes and score in each footer', async () => {
    const facts = await page.$$eval('.compare .pane', (els) => els.map((e) => [e.dataset.id, [...e.querySelectorAll('.facts span')].map((s) => s.textContent.trim())]))
    const expected = await page.evaluate((ids) => {
      const { byId } = window.__qxTest.store.ai.value
      return ids.map((id) => {
        const v = byId.get(id)
        const eyes = v.eyesClosed ? 'Olhos fechados' : v.faces > 0 ? 'Olhos abertos' : 'Sem rostos'
        return [id, [`Foco ${Math.round(Math.min(1, (v.sharpRel ?? 0) / 1.4) * 100)}%`, eyes, `Nota ${Math.round(v.score * 100)}`]]
      })
    }, facts.map(([id]) => id))
    assert.deepEqual(facts, expected)
  })

  it('compares the active photo\'s stack when nothing is marked, and follows the batch', async () => {
    await backToGrid()
    // The stack's "+N" stands on its best photo; that photo made active opens its stack.
    const best = await page.$eval('.grid .card .stack', (b) => b.closest('.card').dataset.id)
    await page.locator(`.grid .card[data-id="${best}"] .foot`).click()
    await page.keyboard.press('c')
    const group = await page.evaluate((id) => {
      const ai = window.__qxTest.store.ai.value
      return ai.groups.find((g) => g[0] === ai.byId.get(id).groupId)
    }, best)
    assert.ok(group.length > 2, JSON.stringify(group))
    assert.deepEqual(await paneIds(), group.slice(0, 6))
    assert.match(await header(), new RegExp(`^${Math.min(6, group.length)} fotos · fotos parecidas ·`))
    // The best of the stack is outlined and badged, and only it.
    assert.deepEqual(await page.$$eval('.compare .pane.best', (els) => els.map((e) => e.dataset.id)), [best])
    assert.deepEqual(await texts(page, '.compare .pane .badge'), ['Melhor da pilha'])
    assert.equal(await page.locator(`.compare .pane[data-id="${best}"] .badge svg`).count(), 1)
    // Marking two photos elsewhere switches the set to the batch; emptying it goes back to the stack.
    await page.evaluate(() => { window.__qxTest.store.state.marked = new Set(['SOFT', 'DARK']) })
    await page.waitForFunction(() => document.querySelectorAll('.compare .pane').length === 2)
    assert.deepEqual(await paneIds(), ['SOFT', 'DARK'])
    await page.locator('.compare .pane').nth(1).locator('footer').hover()
    await page.keyboard.press('Escape')
    assert.deepEqual((await state()).marked, [])
    assert.equal((await state()).view, 'compare')
    assert.deepEqual(await paneIds(), [], 'DARK has no stack: the hint')
    assert.match(await header(), /^1 fotos · fotos parecidas/)
  })

  it('shows the hint for one photo, and the count 0 without an active photo', async () => {
    await backToGrid()
    await page.locator('.grid .card[data-id="SOFT"] .foot').click()
    await mark(['SOFT'])
    await page.keyboard.press('c')
    assert.equal(await header(), '1 fotos · fotos parecidas · clique para dar zoom no mesmo ponto em todas')
    assert.deepEqual(await texts(page, '.compare .hint p'), ['Marque 2 ou mais fotos na grade (clique no círculo ou use ⌘+clique) ou abra uma foto com parecidas (+N).'])
    assert.equal(await page.locator('.compare .hint svg').count(), 1)
    await shot(page, 'compare-hint')
    await page.locator('.compare .hint button:has-text("Voltar para a grade")').click()
    assert.equal((await state()).view, 'grid')
    await page.evaluate(() => { const s = window.__qxTest.store.state; s.marked = new Set(); s.activeId = null })
    await page.keyboard.press('c')
    assert.equal(await header(), '0 fotos · fotos parecidas · clique para dar zoom no mesmo ponto em todas')
    assert.equal(await page.locator('.compare .hint').count(), 1)
    await page.keyboard.press('Escape')
  })

  it('leaves and comes back unzoomed', async () => {
    await page.evaluate(() => { const s = window.__qxTest.store.state; s.marked = new Set(['SOFT', 'DARK', 'BLOWN']) })
    await page.keyboard.press('c')
    await page.locator('.compare .pane .image').first().click()
    assert.equal((await texts(page, '.compare .head .btn'))[0], 'Zoom 260%')
    await page.keyboard.press('g')
    await page.keyboard.press('c')
    assert.equal((await texts(page, '.compare .head .btn'))[0], 'Ajustar')
    assert.equal(await page.locator('.compare .image.zoomed').count(), 0)
  })

  it('shows the plain preview of an edited photo where the live preview cannot start', async () => {
    await page.keyboard.press('g')
    await page.evaluate(() => {
      const get = (window.__getContext = HTMLCanvasElement.prototype.getContext)
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { return kind === 'webgl2' ? null : get.call(this, kind, ...rest) }
      window.__qxTest.store.state.marked = new Set(['IMG_0002', 'SOFT', 'IMG_0004'])
    })
    await page.keyboard.press('c')
    await page.waitForFunction(() => document.querySelectorAll('.compare .pane .image img').length === 3)
    assert.equal(await page.locator('.compare .pane canvas').count(), 0)
    const src = await page.getAttribute('.compare .pane[data-id="IMG_0002"] .image img', 'src')
    assert.equal(src.split('?')[0], await page.evaluate(() => '/__file/' + encodeURIComponent(window.__qxTest.store.photoById.value.get('IMG_0002').preview)))
    await page.evaluate(() => { HTMLCanvasElement.prototype.getContext = window.__getContext })
    await page.keyboard.press('g')
  })
})
