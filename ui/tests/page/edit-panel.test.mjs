// The edit panel as a person uses it: sliders dragged and double-clicked, a batch edited at once,
// the crop buttons, straightening, the grey switch, the retouch section and the panel without a photo.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { pauseClock, savesDone, until } from './harness/frame.mjs'
import { skip, startEditing, texts } from './edit-setup.mjs'

const slider = (label) => `.edit-panel input[type="range"][aria-label="${label}"]`
const valueOf = (label) => `.edit-panel .slider:has(${slider(label).replace('.edit-panel ', '')}) .value`

/** Drags a slider's thumb from where it stands to the place of `value`, with the mouse. */
async function drag(page, label, value, { min, max }) {
  await page.locator(slider(label)).scrollIntoViewIfNeeded()
  const box = await page.locator(slider(label)).boundingBox()
  const x = (v) => box.x + 7 + ((v - min) / (max - min)) * (box.width - 14)
  const current = Number(await page.locator(slider(label)).inputValue())
  const y = box.y + box.height / 2
  await page.mouse.move(x(current), y)
  await page.mouse.down()
  await page.mouse.move((x(current) + x(value)) / 2, y, { steps: 4 })
  await page.mouse.move(x(value), y, { steps: 4 })
  await page.mouse.up()
}

describe('edit panel', { skip: skip ?? false }, () => {
  let t, page
  const one = async (sel) => (await texts(page, sel))[0]
  before(async () => {
    t = await startEditing()
    page = t.page
  })
  after(async () => { await t?.stop() })

  it('without an active photo shows only the automatic card, its first button disabled', async () => {
    await t.openEditor('IMG_0003')
    await t.read(() => { window.__qxTest.store.state.activeId = null })
    await page.waitForSelector('.edit-panel .scope', { state: 'detached' })
    assert.deepEqual(await page.$$eval('.edit-panel > *', (els) => els.map((e) => e.className)), ['card auto'])
    assert.equal(await page.locator('.edit-panel .auto-one').isDisabled(), true)
    assert.equal(await one('.edit-panel .auto-one'), 'Auto nesta')
    const chosen = await t.read(() => window.__qxTest.store.finalSelection.value.length)
    assert.ok(chosen > 0)
    assert.equal(await one('.edit-panel .auto-all'), `Todas as ${chosen}`)
    assert.equal(await page.locator('.edit-panel .auto-all').isDisabled(), false)
    assert.equal(await page.locator('.edit-panel .section-label').count(), 0)
  })

  it('a slider dragged by the pointer shows its value and edits the photo; a double click brings it back to 0', async () => {
    await t.openEditor('IMG_0003')
    assert.equal(await one(valueOf('Exposição')), '0.00')
    const needEdit = ['.save-current', 'button:has-text("Sincronizar escolhidas")', 'button:has-text("Redefinir")']
    const disabled = () => Promise.all(needEdit.map((b) => page.locator('.edit-panel ' + b).isDisabled()))
    assert.deepEqual(await disabled(), [true, true, true], 'nothing to save, synchronise or reset without an edit')
    await drag(page, 'Exposição', 0.35, { min: -5, max: 5 })
    assert.deepEqual(await disabled(), [false, false, false])
    assert.equal(await one(valueOf('Exposição')), '+0.35')
    assert.equal((await t.edit('IMG_0003')).exposure, 0.35)
    // The band runs from 0 to the value.
    assert.match(await page.locator(slider('Exposição')).evaluate((e) => e.style.background), /50%.*53\.5%/)
    await page.locator(slider('Exposição')).dblclick()
    assert.equal(await one(valueOf('Exposição')), '0.00')
    assert.equal((await t.edit('IMG_0003')).exposure, 0)
  })

  it('three marked photos: the scope line, "Auto (3)", and one save of three patches 400 ms after a movement', async () => {
    await t.openEditor('IMG_0001')
    // Space marks the active photo; the arrows move on.
    await page.keyboard.press(' ')
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press(' ')
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press(' ')
    const marked = await t.read(() => [...window.__qxTest.store.state.marked])
    assert.equal(marked.length, 3)
    assert.equal(await one('.edit-panel .scope'), 'Ajustando 3 fotos marcadas · ⌘+clique na tira para mudar')
    assert.equal(await one('.edit-panel .scope b'), '3 fotos marcadas')
    assert.equal(await one('.edit-panel .auto-one'), 'Auto (3)')
    await t.shot('panel-three-marked', '.edit-panel')

    // The saves of the edits before are out of the way, then the clock stands still.
    await savesDone(page)
    await pauseClock(page)
    const saves = t.native.named('update_photos').length
    await drag(page, 'Contraste', 30, { min: -100, max: 100 })
    await page.clock.runFor(390)
    await page.waitForTimeout(100)
    assert.equal(t.native.named('update_photos').length, saves, 'nothing sent before the delay')
    await page.clock.runFor(20)
    await page.clock.resume()
    await until(page, () => t.native.named('update_photos').length > saves, 'the save')
    const sent = t.native.named('update_photos').slice(saves)
    assert.equal(sent.length, 1)
    assert.deepEqual(sent[0].args.patches.map((p) => [p.id, p.edit.contrast, p.clearEdit]), marked.map((id) => [id, 30, false]))

    // A double click sets 0 on every target, the straightening slider as well.
    for (const id of marked) await t.read((id) => { window.__qxTest.edit.setEdit(window.__qxTest.store, [id], { angle: 7 }) }, id)
    await page.locator(slider('Contraste')).dblclick()
    await page.locator(slider('Endireitar')).dblclick()
    for (const id of marked) {
      const e = await t.edit(id)
      assert.deepEqual([e.contrast, e.angle], [0, 0], id)
    }
    assert.equal(await one(valueOf('Endireitar')), '0.0°')
    await page.keyboard.press('Escape')
    assert.equal(await one('.edit-panel .scope'), 'Ajustando esta foto')
  })

  it('turns on the aspect button within 0.001, "Original" only without an aspect, and keeps the preset on a crop', async () => {
    await t.openEditor('IMG_0004')
    const on = () => texts(page, '.edit-panel .aspect.on')
    const set = (edit) => t.read((edit) => {
      const s = window.__qxTest.store
      s.photoById.value.get('IMG_0004').edit = edit
    }, edit)
    assert.deepEqual(await on(), ['Original'])
    await set({ aspect: 1.0004 })
    assert.deepEqual(await on(), ['1:1'])
    await set({ aspect: 1.002 })
    assert.deepEqual(await on(), [])
    await set({ aspect: null, preset: 'vibrante' })
    assert.deepEqual(await on(), ['Original'])
    await page.locator('.edit-panel .aspect', { hasText: '4:5' }).click()
    assert.deepEqual(await on(), ['4:5'])
    assert.deepEqual([(await t.edit('IMG_0004')).aspect, (await t.edit('IMG_0004')).preset], [0.8, 'vibrante'])
    await page.locator('.edit-panel .aspect', { hasText: 'Original' }).click()
    assert.equal((await t.edit('IMG_0004')).aspect, null)
  })

  it('straightens by the slider\'s keys to "-2.5°" and flips black and white with "P&B"', async () => {
    await t.openEditor('IMG_0005')
    await page.locator(slider('Endireitar')).focus()
    for (let i = 0; i < 25; i++) await page.keyboard.press('ArrowLeft')
    assert.equal(await one(valueOf('Endireitar')), '-2.5°')
    assert.equal((await t.edit('IMG_0005')).angle, -2.5)
    // The arrows stayed with the slider: the active photo did not change.
    assert.equal(await t.read(() => window.__qxTest.store.state.activeId), 'IMG_0005')
    const bw = page.locator('.edit-panel .switch.bw')
    assert.equal(await bw.evaluate((e) => e.classList.contains('on')), false)
    await bw.click()
    assert.equal(await bw.evaluate((e) => e.classList.contains('on')), true)
    assert.equal((await t.edit('IMG_0005')).grayscale, true)
    await bw.click()
    assert.equal((await t.edit('IMG_0005')).grayscale, false)
  })

  it('retouch: "mapeando…" while the mask is made, then the sliders and the hint; a photo without a large face says so', async () => {
    const held = t.native.hold('save_mask')
    await t.openEditor('IMG_0007')
    const status = '.edit-panel [data-section="retouch"] .status'
    await page.waitForFunction((s) => document.querySelector(s)?.textContent === 'mapeando…', status)
    assert.deepEqual(await texts(page, '.edit-panel [data-section="retouch"] .label'), ['Suavizar pele', 'Olheiras', 'Clarear dentes', 'Realçar olhos'])
    held.resolve({ mask: 'masks/IMG_0007.png', editedThumb: null })
    await page.waitForFunction((s) => document.querySelector(s)?.textContent === '', status)
    assert.equal(await t.read(() => window.__qxTest.store.photoById.value.get('IMG_0007').mask), 'masks/IMG_0007.png')
    await drag(page, 'Suavizar pele', 40, { min: 0, max: 100 })
    assert.equal(await one(valueOf('Suavizar pele')), '40')
    assert.equal(await one('.edit-panel [data-section="retouch"] .hint'), 'Pele, olheiras, dentes e olhos usam o mapa do rosto. Saem nas exportações JPEG e Photoshop; o XMP do Lightroom não tem equivalente.')
    await t.shot('panel-retouch-face', '.edit-panel [data-section="retouch"]')

    await t.openEditor('IMG_0006')
    assert.equal(await one(status), 'sem rosto')
    assert.deepEqual(await texts(page, '.edit-panel [data-section="retouch"] .label'), [])
    assert.equal(await one('.edit-panel [data-section="retouch"] .hint'), 'Nenhum rosto grande o bastante nesta foto.')
    await t.shot('panel-retouch-no-face', '.edit-panel [data-section="retouch"]')
  })
})
