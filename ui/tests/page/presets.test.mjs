// Presets and the automatic edit as a person uses them in the edit panel: one photo and the whole
// selection (masks first), the key A, the preset marks, own presets saved and deleted, copy, paste,
// synchronise, reset, and the grid card that follows.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { pauseClock, savesDone, until } from './harness/frame.mjs'
import { editAlbum, skip, startEditing, texts } from './edit-setup.mjs'

// Capture order: IMG_0001 … IMG_0005; all five are chosen, four of them have faces.
const FIVE = ['IMG_0001', 'IMG_0002', 'IMG_0003', 'IMG_0004', 'IMG_0005']
const FACED = ['IMG_0001', 'IMG_0002', 'IMG_0004', 'IMG_0005']

describe('presets and automatic edit', { skip: skip ?? false }, () => {
  let t, page
  const one = async (sel) => (await texts(page, sel))[0]
  // A notice lives 3.2 s; on a busy machine it can come and go before an action's call returns, so
  // the page records every notice shown and each wait takes the next showing of its text.
  const taken = new Map()
  const notice = async (text) => {
    const n = (taken.get(text) ?? 0) + 1
    taken.set(text, n)
    await page.waitForFunction(([text, n]) => window.__notices.filter((t) => t === text).length >= n, [text, n])
  }
  const recordNotices = () => page.evaluate(() => {
    window.__notices = []
    const seen = new WeakSet()
    const look = () => {
      for (const el of document.querySelectorAll('.notices .notice-text')) {
        if (!seen.has(el)) { seen.add(el); window.__notices.push(el.textContent.trim()) }
      }
    }
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true })
    look()
  })
  const chipOn = () => texts(page, '.edit-panel .presets .chip.on')
  before(async () => {
    t = await startEditing({ album: editAlbum(FIVE) })
    page = t.page
    await recordNotices()
  })
  after(async () => { await t?.stop() })

  it('pasting with nothing copied tells so and changes nothing', async () => {
    await t.openEditor('IMG_0003')
    const saves = t.native.named('update_photos').length
    await page.keyboard.press('Control+Shift+V')
    await notice('Nada copiado ainda.')
    assert.equal(await t.edit('IMG_0003'), null)
    await page.waitForTimeout(500)
    assert.equal(t.native.named('update_photos').length, saves)
  })

  it('"Auto nesta" on a photo without faces: no mask work, the native edit with the chosen preset, its notice', async () => {
    assert.equal(await one('.edit-panel .auto-one'), 'Auto nesta')
    assert.equal(await page.locator('.edit-panel select').inputValue(), 'natural')
    await page.locator('.edit-panel .auto-one').click()
    await notice('Edição automática aplicada.')
    assert.deepEqual(t.native.named('auto_edit').map((c) => c.args), [{ id: 'ed', photoIds: ['IMG_0003'] }])
    assert.equal(t.native.named('save_mask').length, 0)
    const e = await t.edit('IMG_0003')
    assert.deepEqual([e.auto, e.preset, e.exposure, e.highlights], [true, 'natural', 0.2, -12])
    // The header badge is the editor's; the panel marks the preset.
    assert.deepEqual(await chipOn(), ['Natural'])
  })

  it('"Todas as 5": the faces of four mapped in one group first, a spinning icon meanwhile, then one notice', async () => {
    assert.equal(await one('.edit-panel .auto-all'), 'Todas as 5')
    await page.locator('.edit-panel select').selectOption('quente')
    // Every mask waits until the test lets them go: the four of one group are asked for together.
    const waiting = []
    const save = t.native.handlers.save_mask
    t.native.handlers.save_mask = (args, n) => new Promise((resolve) => waiting.push(() => resolve(save(args, n))))
    const answer = t.native.hold('auto_edit')
    await page.locator('.edit-panel .auto-all').click()
    await notice('Mapeando rostos de 4 fotos…')
    await page.waitForSelector('.edit-panel .auto-all .spin')
    assert.equal(await page.locator('.edit-panel .auto-all').isDisabled(), true)
    assert.equal(await page.locator('.edit-panel .auto-one').isDisabled(), true)
    await until(page, () => waiting.length >= 4, 'four masks asked for')
    // None beyond the four: the fifth photo has no faces.
    await page.waitForTimeout(300)
    assert.deepEqual(t.native.named('save_mask').map((c) => c.args.photoId).sort(), FACED)
    assert.equal(t.native.named('auto_edit').length, 1, 'auto_edit waits for the masks')
    waiting.forEach((go) => go())
    t.native.handlers.save_mask = save
    await until(page, () => t.native.named('auto_edit').length >= 2, 'the automatic edit after the masks')
    const call = t.native.named('auto_edit')[1]
    assert.deepEqual(call.args, { id: 'ed', photoIds: FIVE })
    // The faces and masks were stored before the native side read the album.
    assert.deepEqual(FACED.map((id) => t.native.albums.get('ed').photos.find((p) => p.id === id).mask), FACED.map((id) => `masks/${id}.png`))
    answer.resolve(Object.fromEntries(FIVE.map((id) => [id, { exposure: 0.1, contrast: 5, temp: 0, vibrance: 0, shadows: 0, auto: true }])))
    await notice('5 fotos editadas automaticamente.')
    await page.waitForSelector('.edit-panel .auto-all .spin', { state: 'detached' })
    for (const id of FIVE) {
      const e = await t.edit(id)
      assert.deepEqual([e.auto, e.preset, e.temp, e.vibrance, e.shadows, e.contrast], [true, 'quente', 18, 10, 8, 5], id)
    }
  })

  it('the key A edits the targets automatically with no preset', async () => {
    await page.locator('.edit-panel .presets .chip', { hasText: 'Vibrante' }).click()
    const before = t.native.named('auto_edit').length
    await page.keyboard.press('a')
    await notice('Edição automática aplicada.')
    assert.deepEqual(t.native.named('auto_edit').slice(before).map((c) => c.args.photoIds), [['IMG_0003']])
    const e = await t.edit('IMG_0003')
    assert.deepEqual([e.auto, e.preset, e.contrast], [true, null, 8])
  })

  it('"Vibrante" marks its button; "1:1" keeps the mark and moving "Exposição" removes it', async () => {
    await page.locator('.edit-panel .presets .chip', { hasText: 'Vibrante' }).click()
    assert.deepEqual(await chipOn(), ['Vibrante'])
    const e = await t.edit('IMG_0003')
    // On an automatic edit the preset lays its values over the native ones.
    assert.deepEqual([e.contrast, e.vibrance, e.clarity, e.auto], [23, 25, 10, true])
    await page.locator('.edit-panel .aspect', { hasText: '1:1' }).click()
    assert.deepEqual(await chipOn(), ['Vibrante'])
    const range = page.locator('.edit-panel input[aria-label="Exposição"]')
    await range.focus()
    await page.keyboard.press('ArrowRight')
    assert.deepEqual(await chipOn(), [])
    assert.deepEqual([(await t.edit('IMG_0003')).aspect, (await t.edit('IMG_0003')).preset], [1, null])
  })

  it('"Salvar atual" stores a trimmed name with the 17 tonal values; its "x" deletes it without applying it', async () => {
    await page.locator('.edit-panel .save-current').click()
    const field = page.locator('.edit-panel input[placeholder="Nome do perfil"]')
    assert.equal(await field.evaluate((e) => e === document.activeElement), true, 'the field has the focus')
    assert.equal(await page.locator('.edit-panel .new-preset button').isDisabled(), true)
    await field.type('   ')
    assert.equal(await page.locator('.edit-panel .new-preset button').isDisabled(), true)
    await field.fill('  Meu  ')
    await page.locator('.edit-panel .new-preset button', { hasText: 'Salvar' }).click()
    await notice('Perfil "Meu" salvo.')
    const [stored] = t.native.named('save_presets').map((c) => c.args.presets)
    assert.equal(stored.length, 1)
    assert.match(stored[0].id, /^u[0-9a-z]+$/)
    assert.equal(stored[0].name, 'Meu')
    assert.equal(Object.keys(stored[0].edit).length, 17)
    assert.equal('builtin' in stored[0], false)
    assert.equal(await page.locator('.edit-panel .new-preset').count(), 0, 'the form closed')
    assert.deepEqual((await texts(page, '.edit-panel .presets .chip')).at(-1), 'Meu')

    // The panel's top with the user preset and the form open again.
    await page.locator('.edit-panel .save-current').click()
    await field.type('Retrato da noiva')
    await t.shot('panel-top-presets-form', '.edit-panel', 380)
    await field.press('Escape')
    assert.equal(await page.locator('.edit-panel .new-preset').count(), 0)
    assert.equal(await page.locator('.edit-panel .save-current').count(), 1)

    const shown = await t.edit('IMG_0003')
    await page.locator('.edit-panel .presets .chip', { hasText: 'Meu' }).locator('[title="Apagar perfil"]').click()
    await until(page, () => t.native.named('save_presets').length >= 2, 'the presets saved without it')
    assert.deepEqual(t.native.named('save_presets')[1].args.presets, [])
    assert.deepEqual(await t.edit('IMG_0003'), shown, 'not applied')
    assert.equal(await page.locator('.edit-panel .presets .chip', { hasText: 'Meu' }).count(), 0)
  })

  it('a stored preset\'s name is shown as text, loaded again each time the panel shows', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">'
    t.native.presets = [{ id: 'u1', name: hostile, edit: { contrast: 3 } }]
    await page.keyboard.press('g')
    await page.keyboard.press('d')
    const chip = page.locator('.edit-panel .presets .chip[data-id="u1"]')
    await chip.waitFor()
    assert.equal(await chip.textContent(), hostile)
    assert.equal(await page.locator('.edit-panel img').count(), 0)
    assert.deepEqual(await page.$$eval('.edit-panel select option', (els) => els.map((e) => e.textContent).at(-1)), hostile)
    assert.equal(await t.read(() => window.__pwned ?? null), null)
    // The panel starts again with "natural" as the automatic-edit preset.
    assert.equal(await page.locator('.edit-panel select').inputValue(), 'natural')
    t.native.presets = []
    await page.keyboard.press('g')
    await page.keyboard.press('d')
    await chip.waitFor({ state: 'detached' })
  })

  it('copies with Ctrl+Shift+C and pastes onto three marked photos with Ctrl+Shift+V', async () => {
    await page.locator('.edit-panel .presets .chip', { hasText: 'P&B' }).first().click()
    await page.keyboard.press('Control+Shift+C')
    await notice('Ajustes copiados.')
    const copied = await t.edit('IMG_0003')
    // Off the buttons, so that Space marks instead of pressing one.
    await page.locator('.edit-panel .scope').click()
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press(' ')
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press(' ')
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press(' ')
    const marked = await t.read(() => [...window.__qxTest.store.state.marked])
    assert.equal(marked.length, 3)
    await page.keyboard.press('Control+Shift+V')
    await notice('Ajustes colados em 3 fotos.')
    for (const id of marked) {
      const e = await t.edit(id)
      assert.deepEqual([e.grayscale, e.contrast, e.clarity, e.preset], [true, copied.contrast, copied.clarity, null], id)
    }
    await page.keyboard.press('Escape')
  })

  it('"Sincronizar escolhidas" gives the chosen photos the tone without a notice', async () => {
    await page.keyboard.press('g')
    await page.locator('.card[data-id="IMG_0005"] .frame').click()
    await page.keyboard.press('d')
    await page.locator('.edit-panel .presets .chip', { hasText: 'Filme' }).click()
    const source = await t.edit('IMG_0005')
    const toastIds = () => t.read(() => window.__qxTest.store.state.toasts.map((x) => x.id))
    const shown = new Set(await toastIds())
    await page.locator('.edit-panel button', { hasText: 'Sincronizar escolhidas' }).click()
    const chosen = await t.read(() => window.__qxTest.store.finalSelection.value.map((p) => p.id))
    assert.ok(chosen.length >= 4)
    for (const id of chosen) {
      const e = await t.edit(id)
      assert.deepEqual([e.blacks, e.vignette, e.grayscale, e.preset], [source.blacks, source.vignette, source.grayscale, 'filme'], id)
      if (id !== 'IMG_0005') assert.equal(e.auto, false, id)
    }
    await page.waitForTimeout(300)
    assert.deepEqual((await toastIds()).filter((id) => !shown.has(id)), [], 'no notice')
  })

  it('"Redefinir" sends the removal at once, and the grid card loses the edited thumbnail', async () => {
    // The edits before have reached the native side, so that the calls counted below are the removal's.
    await savesDone(page)
    // Edited: the card shows the edited thumbnail and the tag.
    await page.keyboard.press('g')
    const card = page.locator('.card[data-id="IMG_0005"]')
    await card.locator('[title="Editada"]').waitFor()
    assert.match(await card.locator('img').first().getAttribute('src'), /_e\.jpg/)
    await t.shot('grid-edited-card', '.card[data-id="IMG_0005"]')
    await card.locator('.frame').click()
    await page.keyboard.press('d')

    await pauseClock(page)
    const saves = t.native.named('update_photos').length
    await page.locator('.edit-panel button', { hasText: 'Redefinir' }).click()
    // No clock time passes: the call leaves at once.
    await until(page, () => t.native.named('update_photos').length > saves, 'the removal sent')
    await page.clock.resume()
    assert.deepEqual(t.native.named('update_photos').slice(saves).map((c) => c.args.patches), [[{ id: 'IMG_0005', edit: null, clearEdit: true }]])
    assert.equal(await t.edit('IMG_0005'), null)
    await page.keyboard.press('g')
    await page.waitForFunction(() => !document.querySelector('.card[data-id="IMG_0005"] [title="Editada"]'))
    assert.doesNotMatch(await card.locator('img').first().getAttribute('src'), /_e\.jpg/)
  })
})
