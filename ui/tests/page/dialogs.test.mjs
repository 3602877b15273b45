// The shortcut sheet and the settings dialog as a person uses them.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { settles, until } from './harness/frame.mjs'
import { SESSION, skip, startAlbums, texts } from './albums-setup.mjs'

const SHEET = [
  ['Navegação', [['Foto anterior / próxima', '← →'], ['Grade', 'G'], ['Comparar', 'C'], ['Lupa', 'E ou Enter'], ['Editar', 'D'], ['Voltar / limpar seleção', 'Esc'], ['Buscar', '{mod} K']]],
  ['Seleção', [['Escolher', 'P'], ['Rejeitar', 'X'], ['Voltar para a decisão da IA', 'U'], ['Nota em estrelas', '0 – 5'], ['Cor: vermelho, amarelo, verde, azul', '6 7 8 9'], ['Marcar para o lote', 'Espaço'], ['Marcar todas visíveis', '{mod} A']]],
  ['Ferramentas', [['Modo spray', 'S'], ['Edição automática (em Editar)', 'A'], ['Copiar / colar ajustes', '{mod} ⇧ C / V'], ['Ver o antes', '\\'], ['Antes | Depois lado a lado', 'Y'], ['Rostos na lupa', 'F'], ['Zoom na lupa', 'Z'], ['Exportar', '{mod} E'], ['Esta ajuda', '?']]],
]

async function sheet(page) {
  return page.$$eval('.modal.sheet section', (ss) => ss.map((s) => [
    s.querySelector('.section-label').textContent,
    [...s.querySelectorAll('.line')].map((l) => [l.children[0].textContent, l.children[1].textContent]),
  ]))
}
const withMod = (mod) => SHEET.map(([label, lines]) => [label, lines.map(([w, k]) => [w, k.replace('{mod}', mod)])])
const prefs = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('quillarix:prefs')))

describe('shortcut sheet', { skip: skip ?? false }, () => {
  it('lists every line with Ctrl, and with ⌘ under a Mac user agent', async () => {
    for (const [mod, init] of [['Ctrl', null], ['⌘', () => Object.defineProperty(navigator, 'userAgent', { get: () => 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' })]]) {
      const t = await startAlbums({ albums: [], init })
      try {
        await t.page.waitForSelector('.new-album')
        await t.page.locator('button[title="Atalhos (?)"]').click()
        await t.page.waitForSelector('.modal.sheet')
        assert.deepEqual(await sheet(t.page), withMod(mod))
        if (mod === 'Ctrl') {
          await t.shot('dialogs-shortcuts')
          await t.page.keyboard.press('Escape')
          assert.equal(await t.page.locator('.modal.sheet').count(), 0)
          await t.page.locator('button[title="Atalhos (?)"]').click()
          await t.page.mouse.click(8, 470)
          assert.equal(await t.page.locator('.modal.sheet').count(), 0, 'the backdrop closes it')
          await t.page.locator('button[title="Atalhos (?)"]').click()
          await t.page.locator('.modal.sheet .modal-head button').click()
          assert.equal(await t.page.locator('.modal.sheet').count(), 0, 'the x closes it')
        }
      } finally {
        await t.stop()
      }
    }
  })
})

describe('settings dialog', { skip: skip ?? false }, () => {
  let t, page
  const open = async () => {
    await page.locator('button.btn[title="Ajustes"]').click()
    await page.waitForSelector('.modal.settings')
  }
  before(async () => {
    t = await startAlbums({ albums: ['shoot'] })
    page = t.page
    await page.waitForSelector('.album-card')
  })
  after(async () => { await t?.stop() })

  it('has no re-analysis line on the home screen, and the account and version lines', async () => {
    await open()
    assert.equal(await page.locator('.modal.settings :text("Reanalisar este álbum")').count(), 0)
    assert.deepEqual(await texts(page, '.modal.settings .account b, .modal.settings .account small'), ['Ana Lima', 'ana@estudio.com · conta vorn'])
    // The version is the native side's answer, which may still be on its way.
    await settles(page, async () => (await texts(page, '.modal.settings .version'))[0], 'Quillarix 1.4.0 · seleção e edição com IA local · os originais nunca são alterados.')
    // Before the version arrives, and a profile without an e-mail on the other provider.
    await page.evaluate(() => {
      const s = window.__qxTest.store.state
      s.version = ''
      s.session = { provider: 'movela', profile: { name: 'Bia' } }
    })
    assert.equal(await page.locator('.modal.settings .version').textContent(), 'Quillarix  · seleção e edição com IA local · os originais nunca são alterados.')
    assert.equal(await page.locator('.modal.settings .account small').textContent(), ' · conta Movela')
    await page.keyboard.press('Escape')
    assert.equal(await page.locator('.modal.settings').count(), 0)
    await page.evaluate(([session]) => {
      const s = window.__qxTest.store.state
      s.version = '1.4.0'
      s.session = { ...session, offline: true }
    }, [SESSION])
  })

  it('writes every switch to the preferences at once', async () => {
    await open()
    for (const key of ['stack', 'showNames', 'faceAnalysis', 'precise']) {
      const before = await page.evaluate((k) => window.__qxTest.store.state[k], key)
      await page.locator(`.modal.settings .line[data-key="${key}"] .switch`).click()
      assert.equal((await prefs(page))[key], !before, key)
      await page.locator(`.modal.settings .line[data-key="${key}"] .switch`).click()
      assert.equal((await prefs(page))[key], before, key)
    }
    await page.mouse.click(8, 470)
    assert.equal(await page.locator('.modal.settings').count(), 0)
  })

  it('recolours the page behind at once with "Claro"', async () => {
    await t.openAlbum('Casamento Ana & Leo')
    await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running)
    await open()
    const bg = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim())
    assert.equal(await bg(), '#0b0c0f')
    await page.locator('.modal.settings .seg:has-text("Claro")').click()
    assert.equal(await bg(), '#f4f5f7')
    assert.equal((await prefs(page)).theme, 'light')
    assert.deepEqual(await texts(page, '.modal.settings .seg.on'), ['Claro'])
    await t.shot('dialogs-settings-light')
    await page.locator('.modal.settings .seg:has-text("Escuro")').click()
    assert.equal(await bg(), '#0b0c0f')
    await t.shot('dialogs-settings-album')
  })

  it('re-analyses the open album with force and closes', async () => {
    const before = t.native.named('analyze_album').length
    await page.locator('.modal.settings button:has-text("Reanalisar")').click()
    assert.equal(await page.locator('.modal.settings').count(), 0)
    await until(page, () => t.native.named('analyze_album').length > before, 'the analysis asked for')
    await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running)
    const calls = t.native.named('analyze_album').slice(before)
    assert.deepEqual(calls.map((c) => c.args), [{ id: 'shoot', force: true }])
  })

  it('signs out with "Sair"', async () => {
    await open()
    await page.locator('.modal.settings button:has-text("Sair")').click()
    assert.equal(await page.locator('.modal.settings').count(), 0)
    await page.waitForFunction(() => window.__qxTest.store.state.session == null)
    await until(page, () => t.native.named('session_clear').length >= 1, 'the session cleared')
  })
})
