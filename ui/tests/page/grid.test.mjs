// The album grid as a person uses it: keys, clicks, batch selections, spray strokes,
// chips, search, sort, stacks, card size, the action bar and the batched save.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { pauseClock, savesDone, until } from './harness/frame.mjs'
import { fail } from './harness/native.mjs'
import { fixture, skip, startAlbums, texts } from './albums-setup.mjs'

const st = (page) => page.evaluate(() => {
  const s = window.__qxTest.store.state
  return { activeId: s.activeId, marked: [...s.marked], spray: s.spray, view: s.view, filter: s.filter, sort: s.sort, sortDesc: s.sortDesc, cardSize: s.cardSize, modal: s.modal }
})
const user = (page, id) => page.evaluate((id) => window.__qxTest.store.photoById.value.get(id)?.user ?? null, id)
const ids = (page) => page.$$eval('.grid .card', (els) => els.map((e) => e.dataset.id))
const card = (page, i) => page.locator('.grid .card').nth(i)
const columns = (page) => page.$eval('.grid', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length)

describe('album grid', { skip: skip ?? false }, () => {
  let t, page
  before(async () => {
    t = await startAlbums({ albums: ['shoot'] })
    page = t.page
    await t.openAlbum('Casamento Ana & Leo')
    await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running)
    await page.waitForFunction(() => [...document.querySelectorAll('.grid .card img')].every((i) => i.complete && i.naturalWidth > 0))
  })
  after(async () => { await t?.stop() })

  it('shows the header, the chips with their counts and the cards with their tags', async () => {
    const sub = (await texts(page, '.album .sub'))[0]
    assert.equal(sub, 'Mostrando 19 de 24 fotos · Seleção feita pela IA em 1 min 15 s')
    assert.deepEqual(await texts(page, '.chips .chip'), [
      'Todas24', 'Selecionadas16', 'Destaques3', 'Desfocadas1', 'Olhos fechados1', 'Duplicadas5', 'Avisos3',
    ])
    const tags = await page.$$eval('.grid .card', (els) => Object.fromEntries(els.map((e) => [e.dataset.id,
      [...e.querySelectorAll('.tag')].map((t) => t.textContent.trim() || t.title)])))
    assert.deepEqual(tags.BURST_5, ['DESTAQUE'])
    assert.deepEqual(tags.SOFT, ['FOCO'])
    assert.deepEqual(tags.BLINK, ['OLHOS'])
    assert.deepEqual(tags.DARK, ['Muito escura'])
    assert.deepEqual(tags.BROKEN, [], 'no warning tag over a read error')
    assert.equal(await page.locator('.card[data-id="BROKEN"] .unreadable').textContent(), 'Não foi possível ler')
    // A name with markup is text on the card.
    const hostile = fixture('hostile').photos[0].name
    assert.ok((await texts(page, '.grid .card .name')).includes(hostile))
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
    await t.shot('grid-dark')
    await page.evaluate(() => { window.__qxTest.store.state.theme = 'light' })
    await t.shot('grid-light')
    await page.evaluate(() => { window.__qxTest.store.state.theme = 'dark' })
  })

  it('opens and closes a stack', async () => {
    const best = page.locator('.card[data-id="BURST_5"] .stack')
    assert.equal(await best.textContent(), '+4')
    assert.equal(await best.getAttribute('title'), 'Ver as parecidas')
    await best.click()
    assert.deepEqual((await ids(page)).slice(0, 5), ['BURST_5', 'BURST_1', 'BURST_2', 'BURST_3', 'BURST_4'])
    assert.equal(await best.getAttribute('title'), 'Recolher pilha')
    assert.equal(await page.locator('.card[data-id="BURST_2"] .stack').textContent(), 'parecida')
    assert.equal((await st(page)).activeId, 'BURST_1', 'the stack control does not reach the card')
    await t.shot('grid-stack-open')
    await best.click()
    assert.equal((await ids(page)).length, 19)
  })

  it('moves with the arrow keys by the columns the grid shows', async () => {
    for (const [w, h] of [[1480, 940], [1080, 680]]) {
      await page.setViewportSize({ width: w, height: h })
      // The grid measures itself in the frame after the new size (a resize observer): two frames on,
      // its columns are the ones the keys follow.
      await page.waitForFunction((w) => document.documentElement.clientWidth === w, w)
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))))
      const cols = await columns(page)
      const order = await ids(page)
      await card(page, 0).click()
      await page.keyboard.press('ArrowRight')
      assert.equal((await st(page)).activeId, order[1])
      await page.keyboard.press('ArrowDown')
      assert.equal((await st(page)).activeId, order[1 + cols], `${w}x${h}: ${cols} columns`)
      await page.keyboard.press('ArrowUp')
      await page.keyboard.press('ArrowLeft')
      assert.equal((await st(page)).activeId, order[0])
      if (w === 1080) await t.shot('grid-1080x680')
    }
    await page.setViewportSize({ width: 1480, height: 940 })
    assert.ok((await page.evaluate(() => getComputedStyle(document.querySelector('.grid')).gridTemplateColumns)).split(' ').length >= 3)
  })

  it('marks with P, X, U, the digits and the colour keys, saving once 400 ms after the last', async () => {
    // The page's clock stands still while the keys go in, so a slow machine cannot split the save.
    await savesDone(page)
    await pauseClock(page)
    await page.locator('.card[data-id="NEAR_A"] .frame').click()
    const saves = t.native.named('update_photos').length
    for (const k of ['p', 'x', 'u', '3', '0', '5', '8']) await page.keyboard.press(k)
    assert.deepEqual(await user(page, 'NEAR_A'), { rating: 5, pick: null, color: 'green' })
    // 8 again: the photo already shows green, so it gets the empty colour; once more sets green.
    await page.keyboard.press('8')
    assert.equal((await user(page, 'NEAR_A')).color, '')
    await page.keyboard.press('8')
    assert.equal((await user(page, 'NEAR_A')).color, 'green')
    await page.clock.runFor(350)
    await page.waitForTimeout(100)
    assert.equal(t.native.named('update_photos').length, saves, 'nothing saved before the delay')
    await page.clock.runFor(100)
    await page.clock.resume()
    await until(page, () => t.native.named('update_photos').length > saves, 'the save')
    const sent = t.native.named('update_photos').slice(saves)
    assert.equal(sent.length, 1)
    assert.deepEqual(sent[0].args.patches, [{ id: 'NEAR_A', user: { rating: 5, pick: null, color: 'green' } }])
  })

  it('selects with Ctrl, Shift and Space, Ctrl+A, and empties the batch with Escape', async () => {
    const order = await ids(page)
    await card(page, 1).click()
    await card(page, 3).click({ modifiers: ['Control'] })
    assert.deepEqual((await st(page)).marked, [order[3]])
    assert.equal((await st(page)).activeId, order[3])
    await card(page, 6).click({ modifiers: ['Shift'] })
    assert.deepEqual((await st(page)).marked, order.slice(3, 7))
    assert.equal((await texts(page, '.actionbar .count'))[0], '4 selecionadas')
    await page.keyboard.press(' ')
    assert.ok(!(await st(page)).marked.includes(order[6]), 'Space toggles the active photo')
    await page.keyboard.press('Escape')
    assert.deepEqual((await st(page)).marked, [])
    await page.keyboard.press('Control+a')
    assert.equal((await st(page)).marked.length, order.length)
    await page.keyboard.press('Escape')
    // Shift with the active photo filtered out leaves the batch as it was and still selects.
    await page.evaluate(() => { window.__qxTest.store.state.activeId = 'BURST_1' })
    await card(page, 2).click({ modifiers: ['Shift'] })
    assert.deepEqual((await st(page)).marked, [])
    assert.equal((await st(page)).activeId, order[2])
    // Shift with no active photo toggles just the clicked card.
    await page.evaluate(() => { window.__qxTest.store.state.activeId = null })
    await card(page, 4).click({ modifiers: ['Shift'] })
    assert.deepEqual((await st(page)).marked, [order[4]])
    await page.keyboard.press('Escape')
  })

  it('shows the batch in the action bar', async () => {
    const order = await ids(page)
    await card(page, 0).locator('.check').click()
    assert.equal((await texts(page, '.actionbar .count'))[0], '1 selecionada')
    assert.equal(await page.locator('.actionbar button:has-text("Comparar")').isDisabled(), true)
    await card(page, 1).locator('.check').click()
    await card(page, 2).locator('.check').click()
    assert.equal((await texts(page, '.actionbar .count'))[0], '3 selecionadas')
    assert.equal(await page.locator('.card').nth(0).locator('.check').getAttribute('title'), 'Tirar da seleção em lote')
    await t.shot('grid-action-bar')
    await page.locator('.actionbar button[title^="Rejeitar"]').click()
    for (const id of order.slice(0, 3)) assert.equal((await user(page, id)).pick, -1)
    await page.locator('.actionbar button:has-text("Escolher")').click()
    for (const id of order.slice(0, 3)) assert.equal((await user(page, id)).pick, 1)
    await page.locator('.actionbar button[title="Limpar seleção (Esc)"]').click()
    const total = await page.evaluate(() => window.__qxTest.store.photos.value.length)
    const chosen = await page.evaluate(() => window.__qxTest.store.finalSelection.value.length)
    assert.equal((await texts(page, '.actionbar .muted'))[0], `${chosen} de ${total} escolhidas`)
    assert.equal((await texts(page, '.actionbar .primary'))[0], `Exportar ${chosen} fotos`)
  })

  it('sprays a stroke: from a selected card it rejects, from an unselected one it chooses', async () => {
    await page.locator('.spray').click()
    assert.equal((await st(page)).spray, true)
    await t.shot('grid-spray')
    const stroke = async (from, over) => {
      const centre = async (i) => { const b = await card(page, i).boundingBox(); return [b.x + b.width / 2, b.y + b.height / 3] }
      const [x, y] = await centre(from)
      await page.mouse.move(x, y)
      await page.mouse.down()
      for (const i of over) { const [x2, y2] = await centre(i); await page.mouse.move(x2, y2, { steps: 4 }) }
      await page.mouse.up()
    }
    const picks = async (n) => { const o = await ids(page); return Promise.all(o.slice(0, n).map(async (id) => (await user(page, id))?.pick ?? null)) }
    const order = await ids(page)
    const selected = await page.evaluate((id) => window.__qxTest.store.ai.value.byId.get(id).selected, order[0])
    assert.equal(selected, true)
    await stroke(0, [1, 2, 3])
    assert.deepEqual(await picks(4), [-1, -1, -1, -1], 'a stroke from a selected photo rejects, already rejected ones too')
    // Moving after the release changes nothing.
    const b = await card(page, 5).boundingBox()
    await page.mouse.move(b.x + 20, b.y + 20, { steps: 3 })
    assert.equal((await user(page, order[5]))?.pick ?? null, null)
    await stroke(1, [0, 2, 3])
    assert.deepEqual(await picks(4), [1, 1, 1, 1], 'a stroke from an unselected photo chooses')
    // In spray mode a click and a double click neither select nor open.
    const before = (await st(page)).activeId
    await card(page, 7).dblclick()
    assert.deepEqual([(await st(page)).activeId, (await st(page)).view], [before, 'grid'])
    // A press on the batch check starts a stroke and its click still toggles the batch.
    await card(page, 9).locator('.check').click()
    assert.deepEqual((await st(page)).marked, [order[9]])
    assert.equal((await user(page, order[9])).pick, -1)
    await page.keyboard.press('Escape')
    assert.equal((await st(page)).spray, false, 'Escape turns spray off first')
    assert.deepEqual((await st(page)).marked, [order[9]])
    await page.keyboard.press('Escape')
    assert.deepEqual((await st(page)).marked, [])
    await page.keyboard.press('s')
    assert.equal((await st(page)).spray, true)
    await page.keyboard.press('s')
  })

  it('filters by chip and search, and says when nothing matches', async () => {
    await page.locator('.chip[data-key="blurry"]').click()
    assert.deepEqual(await ids(page), ['SOFT'])
    await page.locator('.chip[data-key="eyes"]').click()
    assert.deepEqual(await ids(page), ['BLINK'])
    await page.evaluate(() => { window.__qxTest.store.state.search = 'zzz' })
    assert.equal((await texts(page, '.grid-wrap .empty'))[0], 'Nada encontrado para "zzz".')
    await page.evaluate(() => { window.__qxTest.store.state.search = '' })
    await page.locator('.chip[data-key="highlights"]').click()
    await page.evaluate(() => { window.__qxTest.store.state.useMine = false })
    await page.locator('.chip[data-key="warnings"]').click()
    await page.evaluate(() => { window.__qxTest.store.state.search = 'IMG_0001' })
    assert.equal((await texts(page, '.grid-wrap .empty'))[0], 'Nada encontrado para "IMG_0001".')
    await page.evaluate(() => { window.__qxTest.store.state.search = 'ZZZ' })
    await t.shot('grid-no-match')
    await page.evaluate(() => { const s = window.__qxTest.store.state; s.search = ''; s.useMine = true })
    await page.locator('.chip[data-key="all"]').click()
  })

  it('sorts through the menu and keeps the direction', async () => {
    const sortBtn = page.locator('.sort > .btn')
    await sortBtn.click()
    assert.deepEqual(await texts(page, '.sort .menu button'), ['Data de captura', 'Nome do arquivo', 'Nota da IA', 'Nitidez', 'Crescente'])
    await page.locator('.sort .menu button:has-text("Nome do arquivo")').click()
    assert.deepEqual([(await st(page)).sort, (await st(page)).sortDesc], ['name', false])
    assert.equal(await page.locator('.sort .menu').count(), 0)
    await sortBtn.click()
    await page.locator('.sort .menu button:has-text("Nome do arquivo")').click()
    assert.equal((await st(page)).sortDesc, true)
    await sortBtn.click()
    assert.equal((await texts(page, '.sort .menu button'))[4], 'Decrescente')
    await page.locator('.sort .menu button:has-text("Decrescente")').click()
    assert.equal((await st(page)).sortDesc, false)
    await sortBtn.click()
    await page.mouse.click(300, 120)
    assert.equal(await page.locator('.sort .menu').count(), 0)
    const names = await texts(page, '.grid .card .name')
    assert.deepEqual(names, [...names].sort((a, b) => a.localeCompare(b, 'en', { numeric: true })))
    await sortBtn.click()
    await page.locator('.sort .menu button:has-text("Data de captura")').click()
  })

  it('resizes the cards with the slider and the keys still act after dragging it', async () => {
    const before = await columns(page)
    const slider = page.locator('.size input[type=range]')
    const b = await slider.boundingBox()
    await page.mouse.move(b.x + 4, b.y + b.height / 2)
    await page.mouse.down()
    await page.mouse.move(b.x + b.width - 2, b.y + b.height / 2, { steps: 5 })
    await page.mouse.up()
    assert.equal((await st(page)).cardSize, 420)
    assert.ok((await columns(page)) < before)
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quillarix:prefs'))).cardSize, 420)
    // The focused slider keeps the arrows; the letter keys still mark.
    const active = (await st(page)).activeId
    await page.keyboard.press('x')
    assert.equal((await user(page, active)).pick, -1)
    await page.keyboard.press('u')
    await page.evaluate(() => { window.__qxTest.store.state.cardSize = 240 })
  })

  it('reports a failed save', async () => {
    t.native.answerOnce('update_photos', fail('disco cheio'))
    await card(page, 0).click()
    await page.keyboard.press('4')
    await page.waitForSelector('text=Erro ao salvar: disco cheio')
  })
})
