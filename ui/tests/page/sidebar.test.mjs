// The sidebar as a person uses it: the analysis card through both phases, the decision
// bar, the smart filters, the key people and every detail of the active photo.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { fail } from './harness/native.mjs'
import { fixture, skip, startAlbums, texts } from './albums-setup.mjs'

const set = (page, fn, arg) => page.evaluate(fn, arg)
const one = async (page, sel) => (await texts(page, sel))[0]

describe('sidebar', { skip: skip ?? false }, () => {
  let t, page
  before(async () => {
    t = await startAlbums({ albums: ['shoot', 'hostile'] })
    page = t.page
    await t.openAlbum('Casamento Ana & Leo')
    await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running)
  })
  after(async () => { await t?.stop() })

  it('follows an analysis through its progress to the end', async () => {
    const held = t.native.hold('analyze_album')
    await page.locator('button.btn[title="Ajustes"]').click()
    await page.locator('.settings button:has-text("Reanalisar")').click()
    await page.waitForSelector('.sidebar .status.running')
    assert.equal(await one(page, '.sidebar .status'), 'ANALISANDO FOTOS')
    assert.equal(await one(page, '.album .status'), 'Lendo e analisando as fotos…')
    const progress = (done, total) => t.native.emit(page, 'analysis-progress', { albumId: 'shoot', phase: 'images', done, total })
    await progress(0, 0)
    await page.waitForFunction(() => document.querySelector('.sidebar .big')?.textContent.includes('0 de 0'))
    assert.equal(await one(page, '.sidebar .big'), '0%0 de 0')
    await progress(3, 8)
    await page.waitForFunction(() => document.querySelector('.sidebar .big')?.textContent.includes('3 de 8'))
    assert.equal(await one(page, '.sidebar .big'), '38%3 de 8')
    assert.equal(await page.$eval('.sidebar .progress div', (d) => d.style.width), '38%')
    assert.equal(await one(page, '.sidebar .note'), 'Gerando previews e medindo foco, exposição e duplicatas. A grade é atualizada conforme cada foto fica pronta.')
    await t.shot('sidebar-analysing')
    // The face phase as the analysis run shows it.
    await set(page, () => { Object.assign(window.__qxTest.store.state.analysis, { phase: 'faces', done: 1, total: 4 }) })
    assert.equal(await one(page, '.sidebar .status'), 'ANALISANDO ROSTOS')
    assert.equal(await one(page, '.album .status'), 'Analisando rostos e olhos…')
    assert.match(await one(page, '.sidebar .note'), /^Detectando rostos e olhos fechados\./)
    held.resolve(t.native.albums.get('shoot'))
    await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running)
    assert.equal(await one(page, '.sidebar .status'), 'ANÁLISE CONCLUÍDA')
    assert.equal(await one(page, '.sidebar .big'), '24fotos em 1 min 15 s')
    assert.equal(await one(page, '.sidebar .redo .muted'), '≈ 1 min')
  })

  it('reports a failed analysis', async () => {
    t.native.answerOnce('analyze_album', fail('disco indisponível'))
    await set(page, () => window.__qxTest.actions.runAnalysis(true))
    await page.waitForSelector('text=Falha na análise: disco indisponível')
  })

  it('writes the minutes of the analysis, never 0 and nothing without one', async () => {
    for (const [ms, text] of [[20_000, '≈ 1 min'], [150_000, '≈ 3 min'], [0, ''], [null, '']]) {
      await set(page, (ms) => { window.__qxTest.store.state.album.analysisMs = ms }, ms)
      assert.equal(await one(page, '.sidebar .redo .muted'), text, String(ms))
    }
    await set(page, () => { window.__qxTest.store.state.album.analysisMs = 75_000 })
  })

  it('divides the album into the decision bar, each photo once, in bar order', async () => {
    const segs = await page.$$eval('.sidebar .decisions span', (els) => els.map((e) => [e.dataset.key, e.title]))
    // The unreadable photo counts under warnings; no photo is left for "rest", which has no segment.
    assert.deepEqual(segs, [
      ['selected', 'Selecionadas: 16'], ['duplicates', 'Duplicadas: 5'], ['blurry', 'Desfocadas: 1'],
      ['warnings', 'Avisos: 1'], ['eyes', 'Olhos fechados: 1'],
    ])
    const widths = await page.$$eval('.sidebar .decisions span', (els) => els.map((e) => parseFloat(e.style.width)))
    assert.ok(Math.abs(widths.reduce((a, b) => a + b, 0) - 100) < 0.01, String(widths))
    await t.shot('sidebar-decisions')
  })

  it('filters by the smart rows, whose stars keep their clicks', async () => {
    const rows = await page.$$eval('.sidebar .filter', (els) => els.map((e) => [e.querySelector('.label').textContent, e.querySelectorAll('.star.lit').length, e.querySelector('.count').textContent]))
    assert.deepEqual(rows, [['Todas', 0, '24'], ['Selecionadas', 4, '16'], ['Destaques', 5, '3'], ['Desfocadas', 2, '1'], ['Olhos fechados', 1, '1']])
    await page.locator('.sidebar .filter[data-key="blurry"] .stars svg').first().click()
    assert.equal(await set(page, () => window.__qxTest.store.state.filter), 'all')
    await set(page, () => { window.__qxTest.store.state.view = 'loupe' })
    await page.locator('.sidebar .filter[data-key="blurry"] .label').click()
    assert.deepEqual(await set(page, () => [window.__qxTest.store.state.filter, window.__qxTest.store.state.view]), ['blurry', 'grid'])
    await page.locator('.sidebar .filter[data-key="all"]').click()
  })

  it('switches between the user\'s marks and the automatic choice, and clears the marks', async () => {
    const mine = page.locator('.sidebar .mine')
    assert.equal(await mine.getAttribute('title'), 'Mostrando suas marcações por cima da IA')
    await mine.click()
    assert.equal(await mine.getAttribute('title'), 'Mostrando só a escolha da IA')
    assert.equal(await page.locator('.sidebar .link:has-text("Limpar minhas marcações")').count(), 0)
    await mine.click()
    await page.locator('.grid .card').first().click()
    await page.keyboard.press('x')
    await page.locator('.sidebar .link:has-text("Limpar minhas marcações")').click()
    await page.waitForSelector('text=Suas marcações foram limpas; vale a seleção da IA.')
    assert.equal(await set(page, () => window.__qxTest.store.photos.value.filter((p) => p.user?.pick != null).length), 0)
  })

  it('shows the key people, marks one in manage mode and filters by a person', async () => {
    const people = page.locator('.sidebar .person:not(.add)')
    assert.equal(await people.count(), 3)
    assert.deepEqual(await people.evaluateAll((els) => els.map((e) => e.title)), ['11 fotos', '11 fotos', '4 fotos'])
    assert.equal(await one(page, '.sidebar .hint'), undefined)
    // The crop is a quoted, encoded address of the sample photo's thumbnail.
    assert.match(await people.first().evaluate((e) => e.style.backgroundImage), /^url\("\/__file\/[^"]+"\)$/)
    await page.locator('.sidebar .people-head .link').click()
    assert.equal(await one(page, '.sidebar .people-head .link'), 'Concluir')
    assert.equal(await one(page, '.sidebar .hint'), 'Clique nos rostos dos noivos, do aniversariante ou do cliente. Com pessoas-chave, "olhos fechados" passa a valer só para elas.')
    assert.equal(await people.first().getAttribute('title'), 'Marcar como pessoa-chave')
    await people.first().click()
    assert.equal(await people.first().getAttribute('title'), 'Tirar das pessoas-chave')
    const stored = await set(page, () => JSON.parse(localStorage.getItem('quillarix:key:shoot')))
    assert.equal(stored.length, 1)
    assert.equal(await set(page, () => window.__qxTest.store.state.person), null, 'manage mode does not filter')
    await t.shot('sidebar-key-people-manage')
    await page.locator('.sidebar .person.add').click()
    // A person filter: the grid keeps that person's photos and shows the chip; a second click clears it.
    await people.nth(2).click()
    assert.equal(await page.locator('.grid .card').count(), 4)
    assert.equal(await set(page, () => window.__qxTest.store.state.view), 'grid')
    await page.locator('.chips .chip.person').click()
    assert.equal(await set(page, () => window.__qxTest.store.state.person), null)
    await people.nth(2).click()
    await people.nth(2).click()
    assert.equal(await set(page, () => window.__qxTest.store.state.person), null)
    // A person that no longer exists filters nothing and shows no chip.
    await set(page, () => { window.__qxTest.store.state.person = 'p99' })
    assert.equal(await page.locator('.chips .chip.person').count(), 0)
    assert.equal(await page.locator('.grid .card').count(), 19)
    await set(page, () => { window.__qxTest.store.state.person = null })
    // Unmark the key person again.
    await page.locator('.sidebar .people-head .link').click()
    await people.first().click()
    await page.locator('.sidebar .people-head .link').click()
  })

  it('describes the active photo: decision, colours, stars, details, measures, faces and warning', async () => {
    const pick = (id) => set(page, (id) => { window.__qxTest.store.state.activeId = id }, id)
    const details = async () => Object.fromEntries(await page.$$eval('.sidebar dl dt', (dts) => dts.map((d) => [d.textContent, d.nextElementSibling.textContent])))
    const capture = (ms) => new Intl.DateTimeFormat('pt-BR', { dateStyle: 'medium', timeStyle: 'medium', timeZone: 'UTC' }).format(new Date(ms))
    const shoot = fixture('shoot')
    const at = (id) => shoot.photos.find((p) => p.id === id).capturedAt

    await pick('BURST_5')
    assert.equal(await one(page, '.sidebar .active .file'), 'BURST_5.jpg')
    assert.equal(await page.getAttribute('.sidebar .active .file', 'title'), 'BURST_5.jpg')
    assert.equal(await one(page, '.sidebar .words'), 'Escolhida pela IA')
    assert.deepEqual(await details(), {
      'Câmera': 'Canon EOS R5', 'Lente': 'RF 50mm F1.2L USM', 'Exposição': 'ISO 400 · f/2.8 · 1/250 · 50 mm',
      'Captura': capture(at('BURST_5')), 'Arquivo': '6000×4000 · 8.4 MB',
    })
    assert.deepEqual(await texts(page, '.sidebar .measure span'), ['Foco', 'Exposição', 'Nota IA'])
    assert.equal(await one(page, '.sidebar .faces'), '2 rostos · olhos abertos, abertos')
    await page.waitForSelector('.sidebar svg.histogram path')
    assert.equal(await page.locator('.sidebar svg.histogram path').count(), 3)
    await t.shot('sidebar-active-photo')

    // The colour it already shows is stored as the empty colour; another colour as itself.
    assert.equal(await page.getAttribute('.sidebar .color.on', 'data-key'), 'blue')
    await page.locator('.sidebar .color[data-key="blue"]').click()
    assert.equal(await set(page, () => window.__qxTest.store.photoById.value.get('BURST_5').user.color), '')
    assert.equal(await page.locator('.sidebar .color.on').count(), 0)
    await page.locator('.sidebar .color[data-key="red"]').click()
    assert.equal(await page.getAttribute('.sidebar .color.on', 'data-key'), 'red')
    // Stars: a click sets the number, the current number clears it.
    await page.locator('.sidebar .active .stars svg[data-k="2"]').click()
    assert.equal(await set(page, () => window.__qxTest.store.photoById.value.get('BURST_5').user.rating), 2)
    await page.locator('.sidebar .active .stars svg[data-k="2"]').click()
    assert.equal(await set(page, () => window.__qxTest.store.photoById.value.get('BURST_5').user.rating), null)
    await page.keyboard.press('p')
    assert.equal(await one(page, '.sidebar .words'), 'Escolhida por você')
    await page.keyboard.press('x')
    assert.equal(await one(page, '.sidebar .words'), 'Rejeitada')
    await set(page, () => { window.__qxTest.store.state.useMine = false })
    assert.equal(await one(page, '.sidebar .words'), 'Escolhida pela IA', 'with the switch off a chosen photo reads as the automatic choice')
    await set(page, () => { window.__qxTest.store.state.useMine = true })
    await page.keyboard.press('u')

    await pick('NEAR_A')
    assert.equal((await details())['Exposição'], 'ISO 800 · f/4 · 1/125 · 35 mm')
    await pick('SOFT')
    assert.equal((await details())['Exposição'], 'ISO 100 · f/5.6 · 1/1000 · 85 mm')
    assert.equal((await details())['Lente'], undefined)
    assert.equal(await one(page, '.sidebar .words'), 'Fora da seleção')
    assert.equal(await page.$eval('.sidebar .measure .track div', (d) => d.style.background), 'var(--red)')
    await pick('PAIR')
    assert.equal((await details())['Arquivo'], '6000×4000 · 24.5 MB · RAW+JPEG')
    await pick('RAWONLY')
    assert.equal((await details())['Arquivo'], '6000×4000 · 640 KB · RAW')
    await pick('TINYFACES')
    assert.equal(await one(page, '.sidebar .faces'), '2 rostos · olhos pequenos demais')
    await pick('BLINK')
    assert.equal(await one(page, '.sidebar .faces'), '1 rosto · olhos fechados')
    await pick('DARK')
    assert.equal(await one(page, '.sidebar .warning'), 'Muito escura')
    await pick('BROKEN')
    assert.equal(await one(page, '.sidebar .warning'), 'arquivo corrompido')
    assert.equal(await page.locator('.sidebar svg.histogram').count(), 0, 'no histogram without a thumbnail')
    assert.equal(await page.locator('.sidebar .measure').count(), 0)
  })

  it('waits for an analysis and shows markup names as text', async () => {
    await page.locator('.crumbs button.crumb').click()
    await page.waitForSelector('.album-card')
    await t.openAlbum('festa')
    const hostile = fixture('hostile')
    assert.equal(await one(page, '.sidebar .status'), 'AGUARDANDO ANÁLISE')
    assert.equal(await one(page, '.sidebar .big'), '1fotos em —')
    assert.equal(await one(page, '.sidebar .redo .muted'), '')
    assert.equal(await one(page, '.album .title h1'), hostile.name)
    assert.equal(await one(page, '.crumbs .album-name'), hostile.name)
    assert.equal(await one(page, '.sidebar .active .file'), hostile.photos[0].name)
    assert.equal(await one(page, '.sidebar .hint'), 'Nenhum rosto recorrente encontrado.')
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
    await t.shot('sidebar-hostile')
  })
})
