// The album list as a person uses it: cards and their info lines, the menu, renaming,
// showing the folder, removing from the list and importing a folder.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { fail } from './harness/native.mjs'
import { until } from './harness/frame.mjs'
import { fixture, skip, startAlbums, texts } from './albums-setup.mjs'

const HOUR = 3_600_000
function summaryAlbum(id, over) {
  return { ...fixture('hostile'), id, name: id, path: '/fotos/' + id, photos: [], cull: null, analyzedAt: null, analysisMs: null, cover: null, ...over }
}

describe('album list', { skip: skip ?? false }, () => {
  let t
  before(async () => {
    const shoot = fixture('shoot')
    t = await startAlbums({
      albums: [
        shoot,
        summaryAlbum('Formatura', { analyzedAt: 5, analysisMs: 4_400, updatedAt: Date.UTC(2026, 0, 5, 12), photos: [shoot.photos[0]] }),
        summaryAlbum('Aniversário', { updatedAt: Date.UTC(2025, 11, 31, 23, 59), photos: [] }),
        fixture('hostile'),
      ],
      pickFolder: '/shoot',
    })
  })
  after(async () => { await t?.stop() })

  it('shows one card per album with its info line and the pending tag', async () => {
    const { page } = t
    await page.waitForSelector('.album-card')
    await page.waitForFunction(() => [...document.querySelectorAll('.album-card img')].every((i) => i.complete))
    const cards = await page.$$eval('.album-card', (els) => els.map((e) => ({
      name: e.querySelector('.name').textContent, info: e.querySelector('.info').textContent,
      pending: !!e.querySelector('.pending'), title: e.querySelector('.name').title,
    })))
    const date = (ms) => new Intl.DateTimeFormat('pt-BR', { day: '2-digit', month: 'short', year: 'numeric' }).format(new Date(ms))
    const byName = Object.fromEntries(cards.map((c) => [c.name, c]))
    const shoot = fixture('shoot')
    assert.equal(byName[shoot.name].info, `24 fotos · ${date(shoot.updatedAt)} · IA em 1 min 15 s`)
    assert.equal(byName[shoot.name].pending, false)
    assert.equal(byName.Formatura.info, `1 fotos · ${date(Date.UTC(2026, 0, 5, 12))} · IA em 4 s`)
    assert.equal(byName['Aniversário'].info, `0 fotos · ${date(Date.UTC(2025, 11, 31, 23, 59))}`)
    assert.equal(byName['Aniversário'].pending, true)
    // A name with markup is text: the card shows the characters, and nothing ran.
    const hostile = fixture('hostile')
    assert.equal(byName[hostile.name].title, hostile.path)
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
    await t.shot('home-cards')
  })

  it('keeps one menu open at a time and closes it on a press outside', async () => {
    const { page } = t
    const card = (n) => page.locator('.album-card', { hasText: n }).first()
    await card('Formatura').locator('.menu-btn').click()
    assert.deepEqual(await texts(page, '.album-card .menu button'), ['Renomear', 'Mostrar no Finder', 'Remover da lista'])
    await t.shot('home-menu')
    await card('Aniversário').locator('.menu-btn').click()
    assert.equal(await page.locator('.album-card .menu').count(), 1)
    assert.equal(await card('Aniversário').locator('.menu').count(), 1)
    await card('Aniversário').locator('.menu-btn').click()
    assert.equal(await page.locator('.album-card .menu').count(), 0)
    await card('Formatura').locator('.menu-btn').click()
    await page.mouse.click(700, 40)
    assert.equal(await page.locator('.album-card .menu').count(), 0)
    assert.equal(t.native.named('open_folder').length, 0, 'no album opened by the menu')
  })

  it('renames by Enter and by blur, trims, sends nothing for blank or unchanged names, cancels by Escape', async () => {
    const { page, native } = t
    const card = () => page.locator('.album-card', { hasText: 'Formatura' }).first()
    const rename = async (typed, end) => {
      await card().locator('.menu-btn').click()
      await page.locator('.menu button', { hasText: 'Renomear' }).click()
      const field = page.locator('.album-card input.rename')
      assert.equal(await field.evaluate((e) => e === document.activeElement), true)
      await field.fill(typed)
      if (end === 'blur') await page.mouse.click(700, 40)
      else await field.press(end)
      await field.waitFor({ state: 'detached' })
    }
    const cases = [
      ['', 'Enter', null], ['   ', 'Enter', null], ['Formatura', 'blur', null], ['Outra', 'Escape', null],
      ['  Formatura 2026  ', 'Enter', 'Formatura 2026'],
    ]
    for (const [typed, end, sent] of cases) {
      const before = native.named('rename_album').length
      const lists = native.named('list_albums').length
      if (typed === '  Formatura 2026  ') {
        await card().locator('.menu-btn').click()
        await page.locator('.menu button', { hasText: 'Renomear' }).click()
        await t.shot('home-renaming')
        await page.keyboard.press('Escape')
      }
      await rename(typed, end)
      // The list is read again after the rename's answer; a rename that sends nothing leaves nothing to wait for.
      if (sent != null) await until(page, () => native.named('list_albums').length > lists, 'the list reloaded')
      else await page.waitForTimeout(150)
      const calls = native.named('rename_album').slice(before)
      assert.deepEqual(calls.map((c) => c.args.name), sent == null ? [] : [sent], `${JSON.stringify(typed)} by ${end}`)
    }
    await page.waitForSelector('.album-card:has-text("Formatura 2026")')
    // Renamed back by blur.
    await page.locator('.album-card', { hasText: 'Formatura 2026' }).locator('.menu-btn').click()
    await page.locator('.menu button', { hasText: 'Renomear' }).click()
    await page.locator('input.rename').fill('Formatura')
    await page.mouse.click(700, 40)
    await page.waitForSelector('.album-card .name:text-is("Formatura")')
    // A failed rename says why and the list is still reloaded.
    native.answerOnce('rename_album', fail('nome inválido'))
    const lists = native.named('list_albums').length
    await card().locator('.menu-btn').click()
    await page.locator('.menu button', { hasText: 'Renomear' }).click()
    await page.locator('input.rename').fill('X')
    await page.keyboard.press('Enter')
    await page.waitForSelector('text=nome inválido')
    await until(page, () => native.named('list_albums').length > lists, 'the list reloaded after the failure')
  })

  it('does not open a card while it is being renamed', async () => {
    const { page, native } = t
    await page.locator('.album-card', { hasText: 'Aniversário' }).locator('.menu-btn').click()
    await page.locator('.menu button', { hasText: 'Renomear' }).click()
    await page.locator('.album-card', { hasText: 'fotos' }).filter({ has: page.locator('input.rename') }).locator('.info').click()
    await page.waitForTimeout(200)
    assert.equal(native.named('open_folder').length, 0)
    await page.keyboard.press('Escape')
  })

  it('shows the folder in the file manager and removes an album with a notice', async () => {
    const { page, native } = t
    await page.locator('.album-card', { hasText: 'Aniversário' }).locator('.menu-btn').click()
    await page.locator('.menu button', { hasText: 'Mostrar no Finder' }).click()
    await until(page, () => native.named('platform.fileManager.reveal').length > 0, 'the folder shown')
    assert.deepEqual(native.named('platform.fileManager.reveal').map((c) => c.args), [{ path: '/fotos/Aniversário' }])
    assert.equal(await page.locator('.album-card .menu').count(), 0)

    // a refused removal: its error alone, and the list read again
    native.answerOnce('remove_album', fail('álbum não encontrado'))
    const lists = native.named('list_albums').length
    await page.locator('.album-card', { hasText: 'Aniversário' }).locator('.menu-btn').click()
    await page.locator('.menu button', { hasText: 'Remover da lista' }).click()
    await page.locator('.notice', { hasText: 'álbum não encontrado' }).waitFor()
    await until(page, () => native.named('list_albums').length > lists, 'the list read again')
    assert.equal(await page.locator('.notice', { hasText: 'saiu da lista' }).count(), 0)
    assert.equal(await page.locator('.notice.error', { hasText: 'álbum não encontrado' }).count(), 1)
    assert.equal(await page.locator('.album-card').count(), 4)
    await t.shot('home-remove-failed')
    await page.evaluate(() => { window.__qxTest.store.state.theme = 'light' })
    await t.shot('home-remove-failed-light')
    await page.evaluate(() => { window.__qxTest.store.state.theme = 'dark' })

    const hostile = fixture('hostile')
    await page.locator('.album-card', { hasText: 'festa' }).locator('.menu-btn').click()
    await page.locator('.menu button', { hasText: 'Remover da lista' }).click()
    await page.waitForSelector(`text="${hostile.name}" saiu da lista. As fotos originais continuam na pasta.`)
    assert.deepEqual(native.named('remove_album').map((c) => c.args), [{ id: 'Aniversário' }, { id: 'hostile' }])
    // The card goes with the list read again after the removal's answer, not with the notice.
    await page.locator('.album-card', { hasText: 'festa' }).waitFor({ state: 'detached' })
    assert.equal(await page.locator('.album-card').count(), 3)
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
  })

  it('imports through the folder picker, and the tile still picks while a folder is read', async () => {
    const { page, native } = t
    // Both picks open their folder, the second another album; both answers are held and let go in
    // turn, each waited for on the screen, so that neither comes in under the next case.
    const held = [native.hold('open_folder'), native.hold('open_folder')]
    await page.locator('.head .btn.primary').click()
    await page.waitForSelector('.head .btn.primary:disabled:has-text("Lendo a pasta…")')
    assert.deepEqual(native.named('platform.dialog.pickFolder').map((c) => c.args), [{ title: 'Escolha a pasta do ensaio' }])
    native.answerOnce('platform.dialog.pickFolder', '/fotos/Formatura')
    await page.locator('.new-album').click()
    await until(page, () => native.named('platform.dialog.pickFolder').length >= 2 && native.named('open_folder').length >= 2, 'the second pick')
    assert.equal(native.named('platform.dialog.pickFolder').length, 2)
    assert.deepEqual(native.named('open_folder').map((c) => c.args), [{ path: '/shoot' }, { path: '/fotos/Formatura' }])
    const shoot = native.albums.get('shoot')
    held[0].resolve(shoot)
    await page.locator('.crumbs .album-name', { hasText: shoot.name }).waitFor()
    // With cull settings, so that no cull dialog stays open over the next case's home screen.
    held[1].resolve({ ...native.albums.get('Formatura'), cull: { mode: 'custom' } })
    await page.locator('.crumbs .album-name', { hasText: 'Formatura' }).waitFor()
    await page.waitForSelector('.grid-wrap')
  })

  it('does nothing when the picker is cancelled', async () => {
    const { page, native } = t
    await page.evaluate(() => window.__qxTest.store.state.screen = 'home')
    await page.waitForSelector('.new-album')
    native.answerOnce('platform.dialog.pickFolder', null)
    const opened = native.named('open_folder').length
    const picks = native.named('platform.dialog.pickFolder').length
    await page.locator('.new-album').click()
    await until(page, () => native.named('platform.dialog.pickFolder').length > picks, 'the picker asked')
    await page.waitForTimeout(200)
    assert.equal(native.named('open_folder').length, opened)
  })
})

describe('empty album list', { skip: skip ?? false }, () => {
  it('says how to begin', async () => {
    const t = await startAlbums({ albums: [] })
    try {
      await t.page.waitForSelector('.new-album')
      assert.equal((await texts(t.page, '.home .empty'))[0],
        'Nenhum álbum ainda. Importe a pasta de um ensaio: a IA separa as desfocadas, os olhos fechados e as duplicatas, e escolhe as melhores de cada momento.')
      await t.shot('home-empty')
    } finally {
      await t.stop()
    }
  })
})
