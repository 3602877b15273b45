// The main interface's frame as a person uses it: the global keys, folder drops, the start-up
// folder and view, the top bar and the account menu, the themes, hostile names and the notices.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { DIST } from './harness/server.mjs'
import { createNative, fail } from './harness/native.mjs'
import { missing, openPage } from './harness/browser.mjs'
import { albumDoc, browserSuite, fakeProviders, openFolderFrom, pausedClock, pressKey, profile, setState, storeState, tick, until } from './harness/frame.mjs'

const skip = missing(DIST)
if (skip) console.log('page tests: SKIP (' + skip + ')')

const ME = '/api/membership/auth/me'
const HOSTILE = '<img src=x onerror=alert(1)>'

describe('the frame in Chromium', { skip: skip ?? false }, () => {
  const env = browserSuite()
  const open = env.open

  /** The main interface with a restored session; `docs` are the folders open_folder knows. */
  async function main({ session = { provider: 'movela', profile: profile() }, docs = [], storage = {}, context = {}, clock = false, setup } = {}) {
    const native = createNative()
    const providers = fakeProviders(native, { stored: session && { ...session, savedAt: 1 } })
    providers.reply('movela', 'GET', ME, { status: 200, body: {} })
    providers.reply('vorn', 'GET', '/api/quillarix/auth/me', { status: 200, body: {} })
    openFolderFrom(native, docs, fail)
    native.handlers.startup_view = () => null
    setup?.(native, providers)
    const dialogs = []
    const tab = await openPage(env.browser, {
      origin: env.server.origin, native, context,
      init: async (context) => {
        context.on('dialog', (d) => { dialogs.push(d.message()); void d.dismiss() })
        await context.addInitScript((s) => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v) }, storage)
        if (clock) await pausedClock(context)
      },
    })
    tab.dialogs = dialogs
    open.push(tab)
    await tab.page.waitForFunction(() => window.__qxTest?.store.state.authReady)
    return { ...tab, native, providers, dialogs: tab.dialogs }
  }
  const done = async (tab) => {
    open.splice(open.indexOf(tab), 1)
    assert.deepEqual(tab.dialogs, [])
    await tab.close()
  }
  /** Opens a folder the way a drop does, and waits for the album screen. */
  async function enter(tab, doc) {
    await tab.native.emit(tab.page, 'platform:drag-drop', { paths: [doc.path] })
    await tab.page.waitForFunction((id) => window.__qxTest.store.state.album?.id === id, doc.id)
    await setState(tab.page, { modal: null })
  }

  describe('keyboard', () => {
    let tab
    const doc = albumDoc({ id: 'k', name: 'Formatura', n: 4 })
    before(async () => {
      tab = await main({ docs: [doc] })
      await enter(tab, doc)
    })
    after(async () => { await done(tab) })
    const reset = (over = {}) => setState(tab.page, {
      modal: null, spray: false, marked: [], view: 'grid', person: null, search: '', activeId: 'k-1', ...over,
    })
    const user = (id) => tab.page.evaluate((i) => window.__qxTest.store.state.album.photos.find((p) => p.id === i).user, id)

    it('acts on the table of keys, suppressing exactly the rows that say so', async () => {
      const cases = [
        // key, state before, expected fields, suppressed
        ['ArrowRight', {}, { activeId: 'k-2' }, true],
        ['ArrowLeft', { activeId: 'k-3' }, { activeId: 'k-2' }, true],
        ['ArrowDown', { view: 'compare' }, { activeId: 'k-1', view: 'compare' }, false],
        ['Enter', {}, { view: 'loupe' }, false],
        ['e', { view: 'loupe' }, { view: 'grid' }, false],
        ['Shift+G', { view: 'edit' }, { view: 'grid' }, false],
        ['c', {}, { view: 'compare' }, false],
        ['D', {}, { view: 'edit' }, false],
        ['s', {}, { spray: true }, false],
        ['Shift+S', { spray: true }, { spray: false }, false],
        ['?', {}, { modal: 'shortcuts' }, false],
        ['Space', {}, { marked: ['k-1'] }, true],
        ['Control+a', {}, { marked: ['k-1', 'k-2', 'k-3', 'k-4'] }, true],
        ['Control+e', {}, { modal: null }, false],
        ['Control+Shift+C', {}, {}, true],
        ['Control+g', {}, { view: 'grid' }, false],
        ['g', { modal: 'settings', view: 'loupe' }, { view: 'loupe', modal: 'settings' }, false],
      ]
      for (const [key, before, expected, suppressed] of cases) {
        await reset(before)
        const prevented = await pressKey(tab.page, key)
        assert.deepEqual(await storeState(tab.page, Object.keys(expected)), expected, key)
        assert.equal(prevented, suppressed, `${key} suppressed`)
      }
    })

    it('ArrowDown and ArrowUp move by the grid’s column count', async () => {
      // The largest cards leave room for two or three columns, so a row down stays inside four photos.
      await reset({ cardSize: 420 })
      const columns = () => tab.page.evaluate(() => getComputedStyle(document.querySelector('.grid')).gridTemplateColumns.split(' ').length)
      await until(tab.page, async () => { const n = await columns(); return n >= 2 && n <= 3 }, 'two or three columns of large cards')
      const cols = await columns()
      assert.equal(await pressKey(tab.page, 'ArrowDown'), true)
      assert.deepEqual(await storeState(tab.page, ['activeId']), { activeId: `k-${1 + cols}` })
      await pressKey(tab.page, 'ArrowUp')
      assert.deepEqual(await storeState(tab.page, ['activeId']), { activeId: 'k-1' })
      await setState(tab.page, { cardSize: 240 })
    })

    it('marks the targets: stars, 0 removing them, picks and colours', async () => {
      await reset()
      for (const [key, field, value] of [
        ['3', 'rating', 3], ['0', 'rating', null], ['p', 'pick', 1], ['X', 'pick', -1], ['u', 'pick', null], ['7', 'color', 'yellow'],
      ]) {
        await pressKey(tab.page, key)
        assert.equal((await user('k-1'))[field], value, key)
      }
      await reset({ marked: ['k-2', 'k-3'] })
      await pressKey(tab.page, '9')
      assert.deepEqual([(await user('k-2')).color, (await user('k-3')).color], ['blue', 'blue'])
    })

    it('sends the loupe its document events', async () => {
      await reset({ view: 'loupe' })
      await tab.page.evaluate(() => {
        window.__events = []
        for (const n of ['qx:faces', 'qx:zoom']) document.addEventListener(n, (e) => window.__events.push(e.type))
      })
      for (const k of ['f', 'Z', 'F']) await pressKey(tab.page, k)
      assert.deepEqual(await tab.page.evaluate(() => window.__events), ['qx:faces', 'qx:zoom', 'qx:faces'])
    })

    it('runs the Escape chain one step a press, on every screen', async () => {
      await reset({ modal: 'settings', spray: true, marked: ['k-1'], view: 'loupe', person: 'p1' })
      const seen = []
      for (let i = 0; i < 5; i++) {
        await pressKey(tab.page, 'Escape')
        seen.push(Object.values(await storeState(tab.page, ['modal', 'spray', 'marked', 'view', 'person'])))
      }
      assert.deepEqual(seen, [
        [null, true, ['k-1'], 'loupe', 'p1'],
        [null, false, ['k-1'], 'loupe', 'p1'],
        [null, false, [], 'loupe', 'p1'],
        [null, false, [], 'grid', 'p1'],
        [null, false, [], 'grid', null],
      ])
    })

    it('Escape in the search field only empties it; Ctrl+K reaches the field from a text field and a dialog', async () => {
      await reset({ spray: true })
      const search = tab.page.locator('.tb-search input')
      await search.click()
      await search.fill('IMG')
      await search.press('Escape')
      assert.deepEqual(await storeState(tab.page, ['search', 'spray']), { search: '', spray: true })
      assert.equal(await search.evaluate((el) => el === document.activeElement), false)
      await tab.page.evaluate(() => {
        const input = document.createElement('input')
        input.id = 'placed'
        document.body.append(input)
      })
      await search.fill('festa')
      await tab.page.locator('#placed').focus()
      assert.equal(await pressKey(tab.page, 'Control+k'), true)
      assert.equal(await search.evaluate((el) => el === document.activeElement && el.selectionStart === 0 && el.selectionEnd === 5), true)
      await tab.page.locator('#placed').focus()
      await pressKey(tab.page, 'g')
      await setState(tab.page, { modal: 'settings' })
      await tab.page.locator('#placed').focus()
      assert.equal(await pressKey(tab.page, 'Meta+k'), true)
      assert.equal(await search.evaluate((el) => el === document.activeElement), true)
      await tab.page.evaluate(() => document.getElementById('placed').remove())
    })

    it('a focused slider keeps its arrows and lets the other keys act; Enter on a button is the button’s', async () => {
      await reset()
      await tab.page.evaluate(() => {
        const r = document.createElement('input')
        r.type = 'range'
        r.id = 'slider'
        r.value = '50'
        const b = document.createElement('button')
        b.id = 'knob'
        b.textContent = 'knob'
        b.addEventListener('click', () => { window.__knob = (window.__knob ?? 0) + 1 })
        document.body.append(r, b)
      })
      await tab.page.locator('#slider').focus()
      assert.equal(await pressKey(tab.page, 'ArrowRight'), false)
      assert.deepEqual(await storeState(tab.page, ['activeId']), { activeId: 'k-1' })
      assert.equal(await tab.page.locator('#slider').inputValue(), '51')
      await pressKey(tab.page, 'c')
      assert.deepEqual(await storeState(tab.page, ['view']), { view: 'compare' })
      await tab.page.locator('#knob').focus()
      await pressKey(tab.page, 'Enter')
      assert.deepEqual(await storeState(tab.page, ['view']), { view: 'compare' })
      assert.equal(await tab.page.evaluate(() => window.__knob), 1)
      assert.equal(await pressKey(tab.page, 'Space'), true)
      assert.equal(await tab.page.evaluate(() => window.__knob), 1)
      assert.deepEqual(await storeState(tab.page, ['marked']), { marked: ['k-1'] })
      await tab.page.evaluate(() => { document.getElementById('slider').remove(); document.getElementById('knob').remove() })
    })

    it('a held key repeats', async () => {
      await reset()
      await tab.page.keyboard.down('ArrowRight')
      await tab.page.keyboard.down('ArrowRight')
      await tab.page.keyboard.down('ArrowRight')
      await tab.page.keyboard.up('ArrowRight')
      assert.deepEqual(await storeState(tab.page, ['activeId']), { activeId: 'k-4' })
      for (let i = 0; i < 3; i++) await tab.page.keyboard.down('s')
      await tab.page.keyboard.up('s')
      assert.deepEqual(await storeState(tab.page, ['spray']), { spray: true })
    })

    it('does nothing on the home screen', async () => {
      await reset()
      await setState(tab.page, { screen: 'home' })
      assert.equal(await pressKey(tab.page, 'Control+k'), false)
      await pressKey(tab.page, 'c')
      assert.deepEqual(await storeState(tab.page, ['view']), { view: 'grid' })
      await setState(tab.page, { screen: 'album' })
    })
  })

  it('drops: the zone, files open their folder, folders open themselves, also with a dialog open', async () => {
    const docs = [albumDoc({ path: '/fotos/festa' }), albumDoc({ path: '/fotos' }), albumDoc({ path: '/fotos/Festa' })]
    const tab = await main({ docs })
    const { page, native } = tab
    await native.emit(page, 'platform:drag-enter', { paths: ['/fotos/festa'] })
    assert.equal(await page.locator('.dropzone').innerText(), 'Solte a pasta para criar o álbum')
    assert.equal(await page.locator('.dropzone').evaluate((el) => getComputedStyle(el).pointerEvents), 'none')
    await tab.shot('frame', 'dropzone')
    await native.emit(page, 'platform:drag-leave', null)
    await page.locator('.dropzone').waitFor({ state: 'detached' })
    await native.emit(page, 'platform:drag-over', { paths: [] })
    await page.locator('.dropzone').waitFor()
    assert.equal(await page.locator('.dropzone').count(), 1)
    for (const [path, opened] of [
      ['/fotos/festa/IMG_0001.CR2', '/fotos/festa'], ['/fotos/Festa.2024', '/fotos'], ['/fotos/Festa', '/fotos/Festa'],
    ]) {
      await setState(page, { modal: 'settings' })
      await native.emit(page, 'platform:drag-drop', { paths: [path] })
      await page.waitForFunction((p) => window.__qxTest.store.state.album?.path === p, opened)
      await page.locator('.dropzone').waitFor({ state: 'detached' })
    }
    assert.deepEqual(native.named('open_folder').map((c) => c.args.path), ['/fotos/festa', '/fotos', '/fotos/Festa'])
    await native.emit(page, 'platform:drag-drop', { paths: [] })
    assert.equal(native.named('open_folder').length, 3)
    await done(tab)
  })

  it('start-up: the folder is opened and waited for, then the view; models 800 ms later; once a page load', async () => {
    const doc = albumDoc({ path: '/x', cull: null })
    const models = []
    const tab = await main({
      docs: [doc],
      clock: true,
      setup: (native) => {
        native.handlers.startup_folder = () => '/x'
        native.handlers.startup_view = () => 'compare'
      },
    })
    const { page, native } = tab
    page.on('request', (r) => { if (r.url().includes('/models/')) models.push(r.url()) })
    await until(page, async () => (await storeState(page, ['view'])).view === 'compare', 'the start-up view')
    assert.deepEqual(await storeState(page, ['view', 'modal', 'screen']), { view: 'compare', modal: null, screen: 'album' })
    assert.deepEqual(native.calls.map((c) => c.name).filter((n) => ['startup_folder', 'open_folder', 'startup_view'].includes(n)),
      ['startup_folder', 'open_folder', 'startup_view'])
    await tick(page, 790)
    assert.equal(models.length, 0)
    await tick(page, 20)
    await until(page, () => models.length > 0, 'the face models to be asked for')
    // Signing out and in again opens nothing a second time.
    await page.locator('.tb-avatar').click()
    await page.getByRole('button', { name: 'Sair' }).click()
    await page.locator('.login-card').waitFor()
    tab.providers.reply('movela', 'POST', '/api/membership/auth/login', { status: 200, body: { data: { access_token: 't', user: { name: 'Ana' } } } })
    await page.locator('#login-user').fill('ana')
    await page.locator('#login-password').fill('pw')
    await page.locator('#login-password').press('Enter')
    await page.locator('.topbar').waitFor()
    await tick(page, 2000)
    assert.equal(native.named('startup_folder').length, 1)
    assert.equal(native.named('open_folder').length, 1)
    await done(tab)
  })

  describe('top bar and account', () => {
    it('crumbs, views, search and the culling pill on both screens', async () => {
      const doc = albumDoc({ name: 'Casamento de Ana e Pedro no Jardim Botânico com um nome bem longo' })
      const tab = await main({ docs: [doc] })
      const { page } = tab
      assert.equal(await page.locator('.crumbs').innerText(), 'Álbuns')
      assert.equal(await page.locator('.crumb.current').innerText(), 'Álbuns')
      assert.equal(await page.locator('.tb-views').count(), 0)
      assert.equal(await page.locator('.tb-search').count(), 0)
      assert.deepEqual(await page.locator('.tb-right button').evaluateAll((b) => b.map((x) => x.title)), ['Atalhos (?)', 'Ajustes', 'Ana Souza'])
      assert.equal(await page.locator('.topbar').evaluate((el) => el.getBoundingClientRect().height), 58)
      await tab.shot('frame', 'topbar-home-dark')
      await page.locator('.tb-logo').click()
      await page.locator('.crumb', { hasText: 'Álbuns' }).click()
      await until(page, () => tab.native.named('list_albums').length >= 2, 'both to reload the list')
      await enter(tab, doc)
      assert.equal(await page.locator('.album-name').innerText(), doc.name)
      assert.equal(await page.locator('.album-name').evaluate((el) => getComputedStyle(el).textOverflow), 'ellipsis')
      assert.deepEqual(await page.locator('.view-btn').evaluateAll((b) => b.map((x) => x.innerText.trim())), ['Grade', 'Comparar', 'Lupa', 'Editar'])
      await page.locator('.view-btn', { hasText: 'Lupa' }).click()
      assert.deepEqual(await storeState(page, ['view']), { view: 'loupe' })
      assert.equal(await page.locator('.view-btn.on').innerText(), 'Lupa')
      const label = await page.evaluate(() => window.__qxTest.store.cullLabel.value)
      assert.equal(await page.locator('.cull-pill').textContent(), ` IA: ${label} `)
      await page.locator('.cull-pill').click()
      assert.deepEqual(await storeState(page, ['modal']), { modal: 'cull' })
      await setState(page, { modal: null })
      const search = page.locator('.tb-search')
      assert.equal(await page.locator('.tb-search .kbd').innerText(), 'Ctrl K')
      assert.equal(await page.locator('.tb-search input').getAttribute('placeholder'), 'Buscar fotos…')
      assert.equal(await page.locator('.tb-search input').getAttribute('spellcheck'), 'false')
      assert.equal(await search.evaluate((el) => el.getBoundingClientRect().width), 220)
      await page.locator('.tb-search input').click()
      // The field widens by a transition: its end is the width asked for.
      await until(page, async () => (await search.evaluate((el) => el.getBoundingClientRect().width)) === 290, 'the focused field at 290 px')
      await page.locator('.crumb', { hasText: 'Álbuns' }).click()
      await page.waitForFunction(() => window.__qxTest.store.state.screen === 'home')
      await done(tab)
    })

    it('the album screen in the light theme with the search focused and a Mac key hint', async () => {
      const doc = albumDoc({ name: 'Formatura 2024' })
      const tab = await main({
        docs: [doc],
        storage: { 'quillarix:prefs': JSON.stringify({ theme: 'light' }) },
        context: { userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36' },
      })
      await enter(tab, doc)
      assert.equal(await tab.page.locator('.tb-search .kbd').innerText(), '⌘K')
      await tab.page.locator('.tb-search input').click()
      const field = tab.page.locator('.tb-search')
      await until(tab.page, async () => (await field.evaluate((el) => el.getBoundingClientRect().width)) === 290, 'the focused field at 290 px')
      await tab.shot('frame', 'topbar-album-light')
      await done(tab)
    })

    it('initials and avatars', async () => {
      const tab = await main()
      const { page } = tab
      await page.route('https://cdn.example/**', (route) => route.request().url().endsWith('ok.png')
        ? route.fulfill({ status: 200, contentType: 'image/svg+xml', body: '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#c33"/></svg>' })
        : route.fulfill({ status: 404, body: '' }))
      for (const [name, userName, letters] of [
        ['Ana Maria Souza', '', 'AS'], ['  pedro  ', '', 'P'], ['', 'joão silva', 'JS'], ['', '', 'P'], [null, '', 'P'],
      ]) {
        await setState(page, { session: { provider: 'movela', profile: profile({ name }) }, userName })
        assert.equal(await page.locator('.tb-initials').innerText(), letters, String(name))
      }
      for (const [avatar, shown] of [
        ['https://cdn.example/ok.png', true], ['https://cdn.example/missing.png', false],
        ['http://cdn.example/ok.png', false], ['data:image/png;base64,AAAA', false], ['/ok.png', false],
      ]) {
        await setState(page, { session: { provider: 'movela', profile: profile({ avatar }) } })
        const img = page.locator('.tb-avatar img')
        if (shown) await until(page, () => img.evaluate((el) => el.complete && el.naturalWidth > 0).catch(() => false), avatar)
        else await until(page, async () => (await img.count()) === 0, avatar)
        assert.equal(await img.count(), shown ? 1 : 0, avatar)
      }
      await done(tab)
    })

    it('the account menu, the offline dot, and Sair saving the queued marks before forgetting the session', async () => {
      const doc = albumDoc({ id: 'm', n: 2 })
      const tab = await main({ docs: [doc], session: { provider: 'movela', profile: profile({ org: 'Estúdio Luz' }) } })
      const { page, native } = tab
      await setState(page, { session: { provider: 'movela', profile: profile({ org: 'Estúdio Luz' }), offline: true } })
      await page.locator('.tb-avatar').click()
      assert.deepEqual((await page.locator('.account-menu .who').innerText()).split('\n'), ['Ana Souza', 'ana@example.com', 'Movela · Estúdio Luz'])
      assert.equal(await page.locator('.account-menu').evaluate((el) => el.offsetWidth), 260)
      await tab.shot('frame', 'account-menu-offline')
      await page.mouse.click(700, 500)
      assert.equal(await page.locator('.account-menu').count(), 0)
      for (const [provider, org, line] of [['vorn', null, 'vorn'], ['other', 'X', ' · X']]) {
        await setState(page, { session: { provider, profile: profile({ org }) } })
        await page.locator('.tb-avatar').click()
        assert.equal(await page.locator('.account-menu .who .note').nth(1).evaluate((el) => el.textContent), line)
        await page.locator('.tb-avatar').click()
      }
      await page.locator('.tb-avatar').click()
      await page.locator('.account-menu').getByRole('button', { name: 'Ajustes' }).click()
      assert.deepEqual(await storeState(page, ['modal']), { modal: 'settings' })
      assert.equal(await page.locator('.account-menu').count(), 0)
      await setState(page, { modal: null })
      await enter(tab, doc)
      await pressKey(page, '4')
      await page.locator('.tb-avatar').click()
      await page.getByRole('button', { name: 'Sair' }).click()
      await page.locator('.login-card').waitFor()
      const order = native.calls.map((c) => c.name).filter((n) => n === 'update_photos' || n === 'session_clear')
      assert.deepEqual(order, ['update_photos', 'session_clear'])
      await done(tab)
    })
  })

  describe('theme', () => {
    const theme = (page) => page.evaluate(() => document.documentElement.dataset.theme)
    const bg = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor)
    it('dark by default, light when chosen, system read once under each scheme', async () => {
      for (const [pref, scheme, expected, body] of [
        [null, 'light', 'dark', 'rgb(11, 12, 15)'],
        ['light', 'dark', 'light', 'rgb(244, 245, 247)'],
        ['system', 'dark', 'dark', 'rgb(11, 12, 15)'],
        ['system', 'light', 'light', 'rgb(244, 245, 247)'],
      ]) {
        const tab = await main({
          storage: pref ? { 'quillarix:prefs': JSON.stringify({ theme: pref }) } : {},
          context: { colorScheme: scheme },
        })
        assert.equal(await theme(tab.page), expected, `${pref} under ${scheme}`)
        assert.equal(await bg(tab.page), body)
        const same = await tab.page.evaluate(() => ['--green', '--red', '--amber', '--purple', '--star'].map((v) => getComputedStyle(document.documentElement).getPropertyValue(v).trim()))
        assert.deepEqual(same, ['#3ecf74', '#f0664f', '#f2b33d', '#a67cf5', '#f5b941'])
        if (pref === 'system') {
          await tab.page.emulateMedia({ colorScheme: scheme === 'dark' ? 'light' : 'dark' })
          await tab.page.waitForTimeout(100)
          assert.equal(await theme(tab.page), expected, 'not followed later')
        }
        await done(tab)
      }
    })

    it('the login footer switches the theme; from system on a dark system it sets light', async () => {
      // Without motion: the login mosaic behind the card is not repainted on every frame meanwhile.
      const tab = await main({ session: null, storage: { 'quillarix:prefs': JSON.stringify({ theme: 'system' }) }, context: { colorScheme: 'dark', reducedMotion: 'reduce' } })
      const { page } = tab
      const button = page.locator('.login-foot button')
      assert.equal(await button.textContent(), ' Tema claro')
      await button.click()
      assert.deepEqual(await storeState(page, ['theme']), { theme: 'light' })
      assert.equal(await theme(page), 'light')
      assert.equal(await button.textContent(), ' Tema escuro')
      await button.click()
      assert.deepEqual(await storeState(page, ['theme']), { theme: 'dark' })
      assert.equal(await page.locator('.login-foot span').first().innerText(), 'Quillarix 0.0.0-test')
      await done(tab)
    })
  })

  it('hostile names show as text, and no script of theirs runs', async () => {
    const doc = albumDoc({ name: HOSTILE, path: '/fotos/hostil' })
    const tab = await main({ docs: [doc] })
    const { page, native } = tab
    await enter(tab, doc)
    assert.equal(await page.locator('.album-name').innerText(), HOSTILE)
    native.handlers.open_folder = () => fail(HOSTILE)
    await native.emit(page, 'platform:drag-drop', { paths: ['/fotos/outra'] })
    await page.locator('.notice', { hasText: HOSTILE }).waitFor()
    assert.equal(await page.locator('.notice img, .album-name img').count(), 0)
    await page.waitForTimeout(300)
    await done(tab)
  })

  it('sheets: the 40 icons at 16, 24 and 40 px in both themes; the logo at frames 0, 45 and 90', async () => {
    const tab = await main()
    const { page } = tab
    for (const theme of ['dark', 'light']) {
      const drawn = await page.evaluate(({ theme }) => {
        document.documentElement.dataset.theme = theme
        const NS = 'http://www.w3.org/2000/svg'
        const sheet = document.createElement('div')
        sheet.id = 'sheet'
        sheet.style.cssText = 'position:fixed;inset:0;z-index:100;background:var(--bg);color:var(--text);display:grid;grid-template-columns:repeat(8,1fr);gap:6px;padding:12px;font:11px var(--font)'
        for (const [name, shapes] of Object.entries(window.__qxTest.icons)) {
          const cell = document.createElement('div')
          cell.style.cssText = 'display:flex;align-items:center;gap:8px'
          for (const size of [16, 24, 40]) {
            const svg = document.createElementNS(NS, 'svg')
            for (const [k, v] of Object.entries({ width: size, height: size, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' })) svg.setAttribute(k, String(v))
            for (const sh of shapes) {
              const el = document.createElementNS(NS, 'path' in sh ? 'path' : 'line' in sh ? 'line' : 'circle')
              if ('path' in sh) el.setAttribute('d', sh.path)
              else if ('line' in sh) ['x1', 'y1', 'x2', 'y2'].forEach((k, i) => el.setAttribute(k, String(sh.line[i])))
              else ['cx', 'cy', 'r'].forEach((k, i) => el.setAttribute(k, String(sh.circle[i])))
              svg.append(el)
            }
            cell.append(svg)
          }
          const label = document.createElement('span')
          label.textContent = name
          cell.append(label)
          sheet.append(cell)
        }
        document.body.append(sheet)
        return sheet.children.length
      }, { theme })
      assert.equal(drawn, 40)
      await tab.shot('frame', `icons-${theme}`)
      await page.evaluate(() => document.getElementById('sheet').remove())
    }
    // The page's own Icon draws the notice icons.
    await page.evaluate(() => window.__qxTest.store.toast('x'))
    assert.deepEqual(await page.locator('.notice svg').evaluate((el) => [el.getAttribute('width'), el.getAttribute('aria-hidden'), el.childElementCount > 0]), ['15', 'true', true])
    await page.evaluate(async () => {
      document.documentElement.dataset.theme = 'dark'
      const sheet = document.createElement('div')
      sheet.id = 'logos'
      sheet.style.cssText = 'position:fixed;inset:0;z-index:100;display:grid;grid-template-columns:repeat(3,1fr);grid-template-rows:1fr 1fr'
      for (const dark of [true, false]) {
        for (const frame of [0, 45, 90]) {
          const cell = document.createElement('div')
          cell.style.cssText = `position:relative;overflow:hidden;background:${dark ? '#07080b' : '#f4f5f7'};border:1px solid #888`
          const host = document.createElement('div')
          host.style.cssText = 'position:absolute;inset:0'
          const caption = document.createElement('span')
          caption.textContent = `${dark ? 'escuro' : 'claro'} · quadro ${frame}`
          caption.style.cssText = `position:absolute;left:8px;top:6px;font:12px sans-serif;color:${dark ? '#ddd' : '#333'}`
          cell.append(host, caption)
          sheet.append(cell)
          await window.__qxTest.logoFrame(host, dark, frame)
        }
      }
      document.body.append(sheet)
    })
    const fills = await page.locator('#logos svg path[fill]').evaluateAll((ps) => [...new Set(ps.map((p) => p.getAttribute('fill')))].sort())
    assert.deepEqual(fills, ['rgb(232,131,58)', 'rgb(242,237,228)', 'rgb(255,255,255)'])
    await tab.shot('frame', 'logo-frames')
    await done(tab)
  })

  it('notices: kinds, icons, order and 3200 ms, only in the main interface', async () => {
    const tab = await main({ clock: true })
    const { page } = tab
    await page.evaluate(() => {
      const s = window.__qxTest.store
      s.toast('Álbum salvo.')
      s.toast('Nenhuma foto encontrada nessa pasta.', 'warn')
      s.toast('Não foi possível abrir a pasta: sem permissão', 'error', 6000)
    })
    const notices = page.locator('.notice')
    assert.deepEqual(await notices.evaluateAll((n) => n.map((x) => [x.dataset.kind, x.querySelector('svg').dataset.icon, x.innerText])), [
      ['info', 'info', 'Álbum salvo.'],
      ['warn', 'alert', 'Nenhuma foto encontrada nessa pasta.'],
      ['error', 'alert', 'Não foi possível abrir a pasta: sem permissão'],
    ])
    const colours = await notices.evaluateAll((n) => n.map((x) => getComputedStyle(x.querySelector('svg')).color))
    assert.deepEqual(colours.slice(1), ['rgb(242, 179, 61)', 'rgb(240, 102, 79)'])
    await tab.shot('frame', 'notices')
    await page.clock.runFor(3199)
    assert.equal(await notices.count(), 3)
    await page.clock.runFor(2)
    await until(page, async () => (await notices.count()) === 1, 'the two short notices gone')
    await setState(page, { session: null })
    await page.evaluate(() => window.__qxTest.store.toast('na tela de login'))
    await page.locator('.login-card').waitFor()
    assert.equal(await notices.count(), 0)
    await done(tab)
  })
})
