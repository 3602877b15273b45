// The cull dialog as a person uses it: the shoot types, the automatic and custom cards,
// the criteria and their strictness, the preview, the stars page and applying.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { until } from './harness/frame.mjs'
import { fixture, skip, startAlbums, texts } from './albums-setup.mjs'

const one = async (page, sel) => (await texts(page, sel))[0]
const cullOf = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__qxTest.store.state.cull)))

/** An album of n photos made from the shoot's plain frames, analysed or not. */
function madeAlbum(id, n, { analysed, cull }) {
  const base = fixture('shoot').photos.find((p) => p.id === 'IMG_0001')
  const photos = Array.from({ length: n }, (_, i) => ({
    ...base, id: `${id}-${i}`, name: `F${i}.jpg`, relPath: `F${i}.jpg`, capturedAt: base.capturedAt + i * 3_600_000,
    metrics: analysed ? { ...base.metrics, hash: (i * 2654435761 >>> 0).toString(16).padStart(8, '0') + '00000000' } : null,
    thumb: analysed ? base.thumb : null, faces: [],
  }))
  return { ...fixture('shoot'), id, name: id, path: '/fotos/' + id, photos, photoCount: n, cull }
}

describe('cull dialog', { skip: skip ?? false }, () => {
  let t, page
  const openDialog = async () => {
    await page.locator('.sidebar .redo .btn').click()
    await page.waitForSelector('.modal.cull')
  }
  before(async () => {
    t = await startAlbums({
      albums: ['shoot', madeAlbum('quarenta', 40, { analysed: true, cull: { mode: 'auto', target: 0 } }),
        madeAlbum('sete', 7, { analysed: false, cull: { mode: 'auto', target: 0 } }),
        { ...madeAlbum('vazio', 0, { analysed: true, cull: { mode: 'custom' } }) }],
    })
    page = t.page
  })
  after(async () => { await t?.stop() })

  it('starts an empty target at 30 % of the analysed photos, or of all when none is analysed', async () => {
    for (const [name, base, target, pct] of [['quarenta', 40, 12, 30], ['sete', 7, 2, 29]]) {
      await page.locator('.crumbs button.crumb').click().catch(() => {})
      await t.openAlbum(name)
      await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running)
      await openDialog()
      assert.equal(await page.locator('.mode[data-mode="auto"] input.num').inputValue(), String(target))
      assert.equal(await one(page, '.target span'), `de ${base} fotos (${pct}%)`)
      assert.deepEqual(await page.$$eval('.mode .chips .chip', (els) => els.map((e) => [e.textContent, e.classList.contains('on')])),
        [['10%', false], ['20%', false], ['30%', pct === 30], ['50%', false]])
      if (name === 'quarenta') {
        await t.shot('cull-auto')
        // A typed value outside 1 to the base stays as typed; the chips set their share.
        await page.locator('input.num').fill('55')
        assert.equal(await page.locator('input.num').inputValue(), '55')
        assert.equal(await one(page, '.target span'), 'de 40 fotos (138%)')
        await page.locator('.mode .chip:has-text("10%")').click()
        assert.equal(await page.locator('input.num').inputValue(), '4')
        // Emptied, then back to the automatic card from the custom one: 30 % again.
        await page.locator('input.num').fill('')
        await page.locator('.mode[data-mode="custom"]').click()
        await page.locator('.mode[data-mode="auto"]').click()
        assert.equal(await page.locator('input.num').inputValue(), '12')
      }
      await page.locator('.modal.cull .modal-head button:has(svg[data-icon="x"])').click()
      assert.equal(await page.locator('.modal.cull').count(), 0)
    }
  })

  it('disables "Iniciar seleção" for an album without photos', async () => {
    await page.locator('.crumbs button.crumb').click()
    await t.openAlbum('vazio')
    await openDialog()
    assert.equal(await page.locator('.modal-foot button:has-text("Iniciar seleção")').isDisabled(), true)
    await page.locator('.modal-foot button:has-text("Cancelar")').click()
  })

  it('edits the criteria of the custom card, with the preview following at once', async () => {
    await page.locator('.crumbs button.crumb').click()
    await t.openAlbum('Casamento Ana & Leo')
    await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running)
    // A mark of the user's own, so that "overwrite" changes the preview.
    await page.locator('.grid .card[data-id="IMG_0003"] .frame').click()
    await page.keyboard.press('x')
    await openDialog()
    const preview = () => one(page, '.modal.cull .preview')
    assert.deepEqual(await texts(page, '.types .type'), ['Casamento', 'Retrato / ensaio', 'Formatura', 'Evento / festa', 'Família / infantil', 'Newborn', 'Esporte', 'Produto / still', 'Outros'])
    assert.equal(await one(page, '.types .type.on'), 'Casamento')
    assert.equal(await page.locator('.overwrite input').isChecked(), true)
    const withOverwrite = await preview()
    assert.equal(withOverwrite, 'Com estas preferências: 16 selecionadas · 3 destaques · 5 parecidas · 1 desfocadas · 1 olhos fechados')
    await page.locator('.overwrite input').uncheck()
    assert.equal(await preview(), 'Com estas preferências: 15 selecionadas · 3 destaques · 5 parecidas · 1 desfocadas · 1 olhos fechados')
    await page.locator('.overwrite input').check()

    const row = (k) => page.locator(`.criterion[data-key="${k}"]`)
    // Similar photos: expanded, every level's picture; level 2 shot.
    await row('duplicates').locator('.more').click()
    const slider = row('duplicates').locator('input[type=range]')
    for (const [level, sizes, label] of [[0, [1, 2, 1, 2, 1, 2, 1, 2], 'Grupos pequenos'], [1, [3, 3, 3, 3], 'Grupos padrão'], [2, [4, 4, 4], 'Grupos grandes'], [3, [6, 6], 'Grupos muito grandes']]) {
      await slider.fill(String(level))
      const groups = await row('duplicates').locator('.group').evaluateAll((gs) => gs.map((g) => [g.children.length, [...g.children].findIndex((c) => c.classList.contains('best')) + 1]))
      assert.deepEqual(groups, sizes.map((n) => [n, Math.ceil(n / 2)]))
      assert.equal(await one(page, '.criterion[data-key="duplicates"] .labels .on'), label)
      if (level === 2) await t.shot('cull-custom-similar-level-2')
    }
    assert.deepEqual(await texts(page, '.criterion[data-key="duplicates"] .labels span'), ['Grupos pequenos', 'Grupos padrão', 'Grupos grandes', 'Grupos muito grandes'])
    // Turning the criterion off hides the sliders of the expanded row and disables "Personalizar".
    await row('duplicates').locator('.switch').click()
    assert.equal(await row('duplicates').locator('input[type=range]').count(), 0)
    assert.equal(await row('duplicates').locator('.more').isDisabled(), true)
    await row('duplicates').locator('.switch').click()
    // Blur strictness, then a shoot type: its criteria replace those, the rest stays.
    await row('blur').locator('.more').click()
    await row('blur').locator('input[type=range]').fill('2')
    assert.equal(await one(page, '.criterion[data-key="blur"] .labels .on'), 'Rigoroso')
    await page.locator('.types .type:has-text("Esporte")').click()
    assert.equal(await one(page, '.criterion[data-key="blur"] .labels .on'), 'Tolerante')
    assert.equal(await row('eyes').locator('.switch.on').count(), 0)
    assert.equal(await row('highlights').locator('.switch.on').count(), 1)
    // Nothing reached the store yet; the x drops it all.
    assert.equal((await cullOf(page)).shootType, 'wedding')
    await page.locator('.modal.cull .modal-head button:has(svg[data-icon="x"])').click()
    assert.equal((await cullOf(page)).shootType, 'wedding')
    assert.equal(t.native.named('set_cull').length, 0)
  })

  it('keeps the stars page until applied, restores the defaults and closes by the backdrop', async () => {
    const before = await cullOf(page)
    await openDialog()
    await page.locator('.modal-foot button:has-text("Alterar estrelas/cores")').click()
    assert.equal(await one(page, '.modal.cull h2'), 'Estrelas e cores')
    assert.deepEqual(await texts(page, '.mark-row .label'), ['Destaques', 'Selecionadas', 'Parecidas (fora da seleção)', 'Desfocadas', 'Olhos fechados', 'Demais fotos'])
    const selected = page.locator('.mark-row[data-key="selected"]')
    await selected.locator('.stars svg[data-k="4"]').click()
    await page.mouse.move(5, 5)
    assert.equal(await selected.locator('.star.lit').count(), 0, 'the current number clicked sets 0')
    await selected.locator('.swatch[data-color="green"]').click()
    assert.equal(await selected.locator('.swatch.on').getAttribute('data-color'), 'green')
    await t.shot('cull-stars')
    await page.locator('.modal-foot button:has-text("Restaurar padrão")').click()
    await page.mouse.move(5, 5)
    assert.equal(await selected.locator('.star.lit').count(), 4)
    assert.equal(await selected.locator('.swatch.on').getAttribute('title'), 'Sem cor')
    await selected.locator('.stars svg[data-k="2"]').click()
    await page.locator('.modal-foot button:has-text("Concluir")').click()
    await page.locator('.modal-foot button:has-text("Cancelar")').click()
    assert.deepEqual(await cullOf(page), before)
    await openDialog()
    await page.mouse.click(10, 470)
    assert.equal(await page.locator('.modal.cull').count(), 0)
    assert.deepEqual(await cullOf(page), before)
  })

  it('applies with "Iniciar seleção": stored, sent and announced', async () => {
    await openDialog()
    await page.locator('.mode[data-mode="auto"]').click()
    await page.locator('.mode .chip:has-text("50%")').click()
    await page.locator('.modal-foot button:has-text("Iniciar seleção")').click()
    // The notice's text is taken as it shows: a notice lives a few seconds, and could be gone by a second look.
    const shown = await (await page.waitForFunction(() => [...document.querySelectorAll('.notice-text')]
      .map((e) => e.textContent.trim()).find((x) => /^Seleção refeita: \d+ fotos escolhidas\.$/.test(x)))).jsonValue()
    await until(page, () => t.native.named('set_cull').length > 0, 'the selection stored')
    const sent = t.native.named('set_cull')
    assert.equal(sent.length, 1)
    assert.deepEqual([sent[0].args.id, sent[0].args.cull.mode, sent[0].args.cull.target], ['shoot', 'auto', 12])
    const chosen = await page.evaluate(() => window.__qxTest.store.ai.value.counts.selected)
    assert.equal(shown, `Seleção refeita: ${chosen} fotos escolhidas.`)
    assert.equal(await page.locator('.modal.cull').count(), 0)
  })
})
