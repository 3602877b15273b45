// The login screen as a person meets it: provider tabs, every login method, the second factor,
// the channel choice, the QR code under Playwright's clock, password reset and the session restore.
import { describe, it } from 'node:test'
import assert from 'node:assert/strict'
import jsQR from 'jsqr'
import { DIST } from './harness/server.mjs'
import { createNative, fail } from './harness/native.mjs'
import { missing, openPage } from './harness/browser.mjs'
import { browserSuite, fakeProviders, pausedClock, profile, storeState, tick, until } from './harness/frame.mjs'

const skip = missing(DIST)
if (skip) console.log('page tests: SKIP (' + skip + ')')

const M = '/api/membership'
const TOKENS = { access_token: 'tok-a', refresh_token: 'tok-r' }
const movelaUser = { user: { name: 'Ana Souza', email: 'ana@example.com' }, tenant: { name: 'Estúdio Luz' } }

describe('login screen in Chromium', { skip: skip ?? false }, () => {
  const env = browserSuite()
  const open = env.open

  /** A fresh page on the login screen; `storage` seeds local storage, `clock` installs the fake clock. */
  async function login({ stored = null, storage = {}, clock = false, context = {}, setup } = {}) {
    const native = createNative()
    const providers = fakeProviders(native, { stored })
    setup?.(providers, native)
    const tab = await openPage(env.browser, {
      // Without motion the mosaic stands still: its endless scroll (the reduced-motion case's subject)
      // only costs frames on a busy machine, where a click waits for two equal frames of its target.
      origin: env.server.origin, native, context: { reducedMotion: 'reduce', ...context },
      init: async (context) => {
        await context.addInitScript((s) => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v) }, storage)
        if (clock) {
          await pausedClock(context)
          // After the fake clock, so that it counts the fake timers: how many 2 s poll timers the page has
          // armed, and how many command answers it has read (the QR poll goes out as a command).
          await context.addInitScript(() => {
            const set = window.setTimeout
            window.__qrArmed = 0
            window.setTimeout = (fn, ms, ...rest) => {
              if (ms === 2000) window.__qrArmed++
              return set(fn, ms, ...rest)
            }
            const read = Response.prototype.text
            window.__answersRead = 0
            Response.prototype.text = function () {
              return read.call(this).then((t) => { window.__answersRead++; return t })
            }
          })
        }
      },
    })
    open.push(tab)
    await tab.page.waitForFunction(() => window.__qxTest?.store.state.authReady)
    return { ...tab, native, providers }
  }
  const done = async (tab) => {
    open.splice(open.indexOf(tab), 1)
    await tab.close()
  }
  const text = (page, sel) => page.locator(sel).innerText()
  const heading = (page) => page.locator('.step h2').innerText()

  it('password: empty fields, a provider message shown as text, then the partner login', async () => {
    const tab = await login({
      setup: (p) => p.reply('movela', 'POST', `${M}/auth/login`, (body) => body.password === 'certa'
        ? { status: 200, body: { data: { ...TOKENS, ...movelaUser } } }
        : { status: 401, body: { message: '<i>x</i>' } }),
    })
    const { page } = tab
    await page.locator('.provider-tab[data-provider="movela"]').waitFor()
    assert.equal(await page.locator('label[for="login-user"]').innerText(), 'E-mail ou usuário')
    await page.getByRole('button', { name: 'Entrar', exact: true }).click()
    assert.equal(await text(page, '.login-error'), 'Preencha usuário e senha.')
    await page.locator('#login-user').fill('  ana@example.com ')
    await page.locator('#login-password').fill('errada')
    await page.locator('#login-password').press('Enter')
    await page.locator('.login-error', { hasText: '<i>x</i>' }).waitFor()
    assert.equal(await page.locator('.login-error i').count(), 0)
    await tab.shot('frame', 'login-error')
    await page.locator('#login-password').fill('certa')
    await page.locator('.eye').click()
    assert.equal(await page.locator('#login-password').getAttribute('type'), 'text')
    assert.equal(await page.locator('.eye').getAttribute('title'), 'Ocultar')
    await page.getByRole('button', { name: 'Entrar', exact: true }).click()
    await page.locator('.topbar').waitFor()
    assert.equal(tab.providers.state.saves.length, 1)
    assert.deepEqual(tab.providers.state.saves[0].profile.name, 'Ana Souza')
    assert.equal(await page.evaluate(() => localStorage.getItem('quillarix:login:user:movela')), 'ana@example.com')
    await done(tab)
  })

  it('password: the maker in the light theme, remembered users swapping with the tabs', async () => {
    const tab = await login({
      storage: {
        'quillarix:prefs': JSON.stringify({ theme: 'light' }),
        'quillarix:login:provider': 'vorn',
        'quillarix:login:user:vorn': 'joao',
        'quillarix:login:user:movela': 'ana@example.com',
      },
      setup: (p) => p.reply('vorn', 'POST', '/api/quillarix/auth/login', { status: 200, body: { token: 't', user: { nome: 'João' } } }),
    })
    const { page } = tab
    assert.equal(await page.locator('.provider-tab[data-provider="vorn"]').getAttribute('aria-selected'), 'true')
    assert.equal(await page.locator('#login-user').inputValue(), 'joao')
    assert.equal(await page.locator('label[for="login-user"]').innerText(), 'Usuário ou e-mail')
    assert.equal(await page.locator('#login-password').evaluate((el) => el === document.activeElement), true)
    await tab.shot('frame', 'login-light-maker')
    await page.locator('.provider-tab[data-provider="movela"]').click()
    assert.equal(await page.locator('#login-user').inputValue(), 'ana@example.com')
    assert.equal(await page.evaluate(() => localStorage.getItem('quillarix:login:provider')), 'movela')
    await page.locator('.provider-tab[data-provider="vorn"]').click()
    await page.locator('#login-password').fill('pw')
    await page.getByRole('button', { name: 'Entrar', exact: true }).click()
    await page.locator('.topbar').waitFor()
    assert.deepEqual(tab.providers.calls('/api/quillarix/auth/login').map((c) => c.body), [{ user: 'joao', password: 'pw' }])
    await done(tab)
  })

  it('second factor: letters dropped, six digits kept and sent once; Voltar clears the secrets', async () => {
    const tab = await login({
      setup: (p) => {
        p.reply('movela', 'POST', `${M}/auth/login`, { status: 200, body: { requires_2fa: true, temp_token: 'tmp' } })
        p.reply('movela', 'POST', `${M}/auth/2fa/login`, { status: 400, body: { message: 'Código inválido.' } })
      },
    })
    const { page } = tab
    await page.locator('#login-user').fill('ana')
    await page.locator('#login-password').fill('pw')
    await page.locator('#login-password').press('Enter')
    await page.locator('.step h2', { hasText: 'Verificação em duas etapas' }).waitFor()
    assert.equal(await page.locator('.step .explain').innerText(), 'Digite o código de 6 dígitos do seu app autenticador.')
    await tab.shot('frame', 'login-twofa')
    const field = page.locator('input.code')
    await field.pressSequentially('12a345678')
    assert.equal(await field.inputValue(), '123456')
    await page.locator('.login-error', { hasText: 'Código inválido.' }).waitFor()
    await page.waitForTimeout(300)
    assert.deepEqual(tab.providers.calls(`${M}/auth/2fa/login`).map((c) => c.body), [{ temp_token: 'tmp', token: '123456', remember_me: true }])
    await page.getByRole('button', { name: 'Voltar' }).click()
    await page.locator('#login-password').waitFor()
    assert.equal(await page.locator('#login-password').inputValue(), '')
    assert.equal(await page.locator('#login-user').inputValue(), 'ana')
    await done(tab)
  })

  // Typed straight after each step appears, with no click first: the keys must land in the field.
  it('the cursor follows the step: second factor, a new method, the code, and back (light theme)', async () => {
    const tab = await login({
      storage: { 'quillarix:prefs': JSON.stringify({ theme: 'light' }) },
      setup: (p) => {
        p.reply('movela', 'POST', `${M}/auth/login`, { status: 200, body: { requires_2fa: true, temp_token: 'tmp' } })
        p.reply('movela', 'POST', `${M}/auth/2fa/login`, { status: 400, body: { message: 'Código inválido.' } })
        p.reply('movela', 'POST', `${M}/auth/request-code`, { status: 200, body: { email: 'ana@example.com', channel: 'email', maskedTarget: 'a***@example.com' } })
        p.reply('movela', 'POST', `${M}/auth/verify-code`, { status: 400, body: { message: 'Código expirado.' } })
      },
    })
    const { page } = tab
    const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.className || document.activeElement?.tagName)
    await page.locator('#login-user').waitFor()
    assert.equal(await focused(), 'login-user')
    await page.keyboard.type('ana')
    await page.locator('#login-password').fill('pw')
    await page.keyboard.press('Enter')
    await page.locator('.step h2', { hasText: 'Verificação em duas etapas' }).waitFor()
    await page.keyboard.type('123456')
    await page.locator('.login-error', { hasText: 'Código inválido.' }).waitFor()
    assert.deepEqual(tab.providers.calls(`${M}/auth/2fa/login`).map((c) => c.body.token), ['123456'])

    // Voltar: the form again, the user filled, so the password field
    await page.getByRole('button', { name: 'Voltar' }).click()
    await page.locator('#login-password').waitFor()
    await page.keyboard.type('pw2')
    assert.equal(await page.locator('#login-password').inputValue(), 'pw2')

    // another method: its user field
    await page.getByRole('tab', { name: 'Código' }).click()
    await page.getByRole('button', { name: 'Receber código' }).waitFor()
    await page.keyboard.press('End')
    await page.keyboard.type('@example.com')
    assert.equal(await page.locator('#login-user').inputValue(), 'ana@example.com')
    await page.keyboard.press('Enter')
    await page.locator('.step h2', { hasText: 'Digite o código' }).waitFor()
    await page.keyboard.type('12345678')
    assert.equal(await page.locator('input.code').inputValue(), '12345678')
    await tab.shot('frame', 'login-code-typed-light')
    // sent again from the link: the cursor goes back into the code field
    await page.getByRole('button', { name: 'Reenviar código' }).click()
    await until(page, async () => tab.providers.calls(`${M}/auth/request-code`).length === 2, 'the second request')
    await page.waitForFunction(() => document.activeElement?.matches('input.code'))
    await page.keyboard.type('987654321')
    await page.locator('.login-error', { hasText: 'Código expirado.' }).waitFor()
    assert.deepEqual(tab.providers.calls(`${M}/auth/verify-code`).map((c) => c.body.code), ['987654321'])
    await done(tab)
  })

  it('one-time code: the partner asks for a channel, a pasted code verifies by itself', async () => {
    const tab = await login({
      setup: (p) => {
        p.reply('movela', 'POST', `${M}/auth/request-code`, (body) => ({
          status: 200,
          body: body.channel
            ? { email: 'ana@example.com', channel: body.channel, maskedTarget: '***99' }
            : { needsChannelSelection: true, options: [{ type: 'sms', maskedTarget: '***99' }, { type: 'whatsapp', maskedTarget: '***98' }] },
        }))
        p.reply('movela', 'POST', `${M}/auth/verify-code`, { status: 200, body: { data: { ...TOKENS, ...movelaUser } } })
      },
    })
    const { page } = tab
    await page.getByRole('tab', { name: 'Código' }).click()
    assert.equal(await page.locator('.step .explain').innerText(), 'Enviamos um código de acesso por e-mail, SMS ou WhatsApp. Sem senha.')
    await page.locator('#login-user').fill('ana')
    await page.getByRole('button', { name: 'Receber código' }).click()
    await page.locator('.step h2', { hasText: 'Para onde enviamos o código?' }).waitFor()
    assert.deepEqual(await page.locator('.channel').evaluateAll((els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim())), ['SMS ***99', 'WhatsApp ***98'])
    await tab.shot('frame', 'login-channel')
    await page.locator('.channel[data-channel="sms"]').click()
    await page.locator('.step h2', { hasText: 'Digite o código' }).waitFor()
    assert.equal(await page.locator('.step .explain').innerText(), 'Enviamos o código por SMS para ***99.')
    assert.equal(await page.locator('input.code').getAttribute('placeholder'), '000000000')
    await tab.shot('frame', 'login-code')
    assert.deepEqual(tab.providers.calls(`${M}/auth/request-code`).map((c) => c.body), [{ identifier: 'ana' }, { identifier: 'ana', channel: 'sms' }])
    await page.locator('input.code').focus()
    await page.evaluate(() => {
      const el = document.querySelector('input.code')
      el.value = '123 456 789'
      el.dispatchEvent(new Event('input', { bubbles: true }))
    })
    await page.locator('.topbar').waitFor()
    assert.deepEqual(tab.providers.calls(`${M}/auth/verify-code`).map((c) => c.body), [{ email: 'ana@example.com', code: '123456789', remember_me: true }])
    await done(tab)
  })

  it('one-time code: the maker without a challenge refuses verification without a provider call', async () => {
    const tab = await login({
      storage: { 'quillarix:login:provider': 'vorn' },
      setup: (p) => p.reply('vorn', 'POST', '/api/auth/code/request', { status: 200, body: {} }),
    })
    const { page } = tab
    await page.getByRole('tab', { name: 'Código' }).click()
    assert.equal(await page.locator('.step .explain').innerText(), 'Enviamos um código de acesso para o seu e-mail. Sem senha.')
    await page.getByRole('button', { name: 'Receber código' }).click()
    assert.equal(await text(page, '.login-error'), 'Informe usuário ou e-mail.')
    await page.locator('#login-user').fill('joao')
    await page.getByRole('button', { name: 'Receber código' }).click()
    await page.locator('.step .explain', { hasText: 'Se a conta existir, enviamos um código para o e-mail cadastrado.' }).waitFor()
    await page.locator('input.code').pressSequentially('123456')
    await page.locator('.login-error', { hasText: 'Não encontramos essa conta. Confira o usuário e peça um novo código.' }).waitFor()
    assert.equal(tab.providers.calls('/api/quillarix/auth/code/verify').length, 0)
    await done(tab)
  })

  describe('QR login under the fake clock', () => {
    const STATUS = `${M}/qr-login/status/abc`
    async function qr(statuses) {
      const queue = [...statuses]
      const tab = await login({
        clock: true,
        setup: (p) => p.reply('movela', 'GET', STATUS, () => (queue.length > 1 ? queue.shift() : queue[0])),
      })
      await showQr(tab)
      return tab
    }
    const status = (page) => page.locator('.qr-status').innerText()
    const shows = (page, text) => page.locator('.qr-status', { hasText: text }).waitFor()
    /**
     * Opens the QR tab. The step's fade runs on animation frames and a time-out, both on the paused
     * clock, so the clock moves in small steps until it has run; the code is held back until then, so
     * that its count-down and poll timers start after the last step, with the clock standing still.
     */
    async function showQr(tab) {
      const { page } = tab
      let release
      const faded = new Promise((resolve) => { release = resolve })
      tab.providers.reply('movela', 'POST', `${M}/qr-login/generate`,
        () => faded.then(() => ({ status: 200, body: { data: { code: 'abc' } } })))
      await page.getByRole('tab', { name: 'QR Code' }).click()
      const still = () => page.evaluate(() => {
        const steps = document.querySelectorAll('.step')
        return steps.length === 1 && steps[0].dataset.step === 'form-qr' && !/step-(enter|leave)/.test(steps[0].className)
      })
      await until(page, async () => (await still()) || (await tick(page, 100), false), 'the QR step faded in', 30_000)
      release()
      await page.locator('.qr-box img').waitFor()
    }
    const polls = (tab) => tab.providers.calls(STATUS).length
    const read = (page, name) => page.evaluate((n) => window[n], name)
    /**
     * Moves past the next poll and waits for it to go out; then, unless its answer ends the polling
     * or is held (`last`), waits until the page has armed the poll after it, so the clock may move on.
     */
    async function nextPoll(tab, { last = false } = {}) {
      const before = polls(tab)
      const armed = await read(tab.page, '__qrArmed')
      await tick(tab.page, 2100)
      await until(tab.page, () => polls(tab) > before, 'a poll', 30_000)
      if (!last) await until(tab.page, async () => (await read(tab.page, '__qrArmed')) > armed, 'the next poll armed', 30_000)
    }

    it('shows a scannable code with 2:00, then scanned, then approved: one save, no poll after', async () => {
      const tab = await qr([
        { status: 200, body: { status: 'pending' } },
        { status: 200, body: { status: 'scanned' } },
        { status: 200, body: { status: 'approved', data: { ...TOKENS, ...movelaUser } } },
      ])
      const { page } = tab
      assert.equal(await status(page), 'Abra o app Movela no celular e aponte a câmera para o código.')
      assert.equal(await page.locator('.qr-count').innerText(), 'expira em 2:00')
      const pixels = await page.evaluate(async () => {
        const img = document.querySelector('.qr-box img')
        const c = document.createElement('canvas')
        c.width = img.naturalWidth
        c.height = img.naturalHeight
        const g = c.getContext('2d')
        g.drawImage(img, 0, 0)
        return { w: c.width, h: c.height, data: Array.from(g.getImageData(0, 0, c.width, c.height).data) }
      })
      assert.equal(pixels.w, 440)
      assert.equal(jsQR(Uint8ClampedArray.from(pixels.data), pixels.w, pixels.h)?.data, 'MVQR1:abc')
      assert.equal(await page.locator('.qr-box img').getAttribute('alt'), 'QR Code de acesso')
      await tab.shot('frame', 'login-qr-pending')
      await nextPoll(tab)
      await nextPoll(tab)
      await shows(page, 'Código lido')
      assert.equal(await status(page), 'Código lido. Confirme o acesso no celular.')
      assert.match(await page.locator('.qr-count').innerText(), /^expira em 1:5\d$/)
      await tab.shot('frame', 'login-qr-scanned')
      await nextPoll(tab, { last: true })
      await page.locator('.topbar').waitFor()
      const seen = polls(tab)
      await tick(page, 10_000)
      assert.equal(polls(tab), seen)
      assert.equal(tab.providers.state.saves.length, 1)
      assert.equal(await page.evaluate(() => localStorage.getItem('quillarix:login:user:movela')), '')
      await done(tab)
    })

    it('denied, consumed and 404 end the code; Gerar outro starts again', async () => {
      for (const [reply, shown] of [
        [{ status: 200, body: { status: 'denied' } }, 'O acesso foi recusado no celular.'],
        [{ status: 200, body: { status: 'consumed' } }, 'O código expirou.'],
        [{ status: 404, body: null }, 'O código expirou.'],
      ]) {
        const tab = await qr([reply])
        await nextPoll(tab, { last: true })
        await shows(tab.page, shown)
        assert.equal(await status(tab.page), shown)
        assert.equal(await tab.page.locator('.qr-count').count(), 0)
        await tick(tab.page, 10_000)
        assert.equal(polls(tab), 1)
        await tab.page.getByRole('button', { name: 'Gerar outro' }).click()
        await tab.page.locator('.qr-status', { hasText: 'Abra o app Movela' }).waitFor()
        await done(tab)
      }
    })

    it('expires after 120 s without an answer', async () => {
      const tab = await qr([{ status: 200, body: { status: 'pending' } }])
      assert.equal(await tab.page.locator('.qr-count').innerText(), 'expira em 2:00')
      await tick(tab.page, 118_000)
      assert.equal(await tab.page.locator('.qr-count').innerText(), 'expira em 0:02')
      await tick(tab.page, 1000)
      assert.equal(await tab.page.locator('.qr-count').innerText(), 'expira em 0:01')
      await tick(tab.page, 1000)
      await shows(tab.page, 'O código expirou.')
      await tab.page.getByRole('button', { name: 'Gerar outro' }).waitFor()
      await tab.shot('frame', 'login-qr-expired')
      await done(tab)
    })

    it('a poll answering after 5 s starts no second poll; an approval arriving after leaving the QR tab is dropped', async () => {
      let held = []
      const tab = await login({
        clock: true,
        setup: (p) => p.reply('movela', 'GET', STATUS, () => new Promise((resolve) => held.push(resolve))),
      })
      const { page } = tab
      await showQr(tab)
      await nextPoll(tab, { last: true })
      await tick(page, 5000)
      await tick(page, 5000)
      assert.equal(polls(tab), 1)
      held.forEach((r) => r({ status: 200, body: { status: 'scanned' } }))
      held = []
      // The page shows the answer in the same task as it sets the next poll's timer: once the
      // status is shown, the clock may move.
      await shows(page, 'Código lido')
      await nextPoll(tab, { last: true })
      assert.equal(polls(tab), 2)
      await page.getByRole('tab', { name: 'Senha' }).click()
      const answers = await read(page, '__answersRead')
      held.forEach((r) => r({ status: 200, body: { status: 'approved', data: { ...TOKENS, ...movelaUser } } }))
      await until(page, async () => (await read(page, '__answersRead')) > answers, 'the approval read', 30_000)
      await tick(page, 3000)
      await tab.page.waitForTimeout(300)
      assert.equal(tab.providers.state.saves.length, 0)
      assert.equal(await page.locator('.login-card').count(), 1)
      await done(tab)
    })

    it('the maker tab stops every QR timer and selects Senha', async () => {
      const tab = await qr([{ status: 200, body: { status: 'pending' } }])
      const { page } = tab
      await page.locator('.provider-tab[data-provider="vorn"]').click()
      await tick(page, 500)
      assert.equal(await page.getByRole('tab', { name: 'Senha' }).getAttribute('aria-selected'), 'true')
      const seen = polls(tab)
      await tick(page, 10_000)
      assert.equal(polls(tab), seen)
      await done(tab)
    })
  })

  it('password reset for both providers', async () => {
    const tab = await login({
      setup: (p) => {
        p.reply('movela', 'POST', `${M}/auth/forgot-password`, { status: 200, body: {} })
        p.reply('vorn', 'POST', '/api/auth/recover', { status: 200, body: {} })
      },
    })
    const { page } = tab
    for (const [provider, empty, label, sent] of [
      ['movela', 'Informe o e-mail da conta.', 'E-mail', 'Se o e-mail existir, você vai receber as instruções para redefinir a senha.'],
      ['vorn', 'Informe o usuário ou e-mail.', 'Usuário ou e-mail', 'Se a conta existir, você vai receber um e-mail com o link para redefinir a senha.'],
    ]) {
      await page.locator(`.provider-tab[data-provider="${provider}"]`).click()
      await page.getByRole('button', { name: 'Esqueci a senha' }).click()
      assert.equal(await heading(page), 'Redefinir a senha')
      assert.equal(await page.locator('label[for="login-forgot"]').innerText(), label)
      await page.locator('#login-forgot').fill('')
      await page.getByRole('button', { name: 'Enviar link' }).click()
      assert.equal(await text(page, '.login-error'), empty)
      if (provider === 'movela') await tab.shot('frame', 'login-forgot')
      await page.locator('#login-forgot').fill('ana@example.com')
      await page.getByRole('button', { name: 'Enviar link' }).click()
      await page.locator('.step h2', { hasText: 'Confira seu e-mail' }).waitFor()
      assert.equal(await page.locator('.step .explain').innerText(), sent)
      if (provider === 'movela') await tab.shot('frame', 'login-forgot-sent')
      await page.getByRole('button', { name: 'Voltar para o login' }).click()
      await page.locator('#login-password').waitFor()
    }
    await done(tab)
  })

  it('the mosaic: eight columns of fourteen tiles, badges by position, still under reduced motion', async () => {
    const tab = await login({ context: { reducedMotion: 'reduce' } })
    const { page } = tab
    const cols = page.locator('.mosaic-col')
    assert.equal(await cols.count(), 8)
    assert.equal(await page.locator('.mosaic').getAttribute('aria-hidden'), 'true')
    assert.equal(await page.locator('.mosaic').evaluate((el) => getComputedStyle(el).pointerEvents), 'none')
    const first = await cols.first().evaluate((col) => [...col.children].map((t) => [
      t.querySelector('img').getAttribute('src').match(/\/(\d\d)-/)[1],
      t.querySelector('.badge')?.textContent.trim() ?? '',
    ]))
    assert.deepEqual(first.slice(0, 7), [['01', ''], ['04', ''], ['07', 'DESTAQUE'], ['10', ''], ['13', ''], ['16', ''], ['19', '']])
    assert.deepEqual(first.map((t) => t[0]).slice(7), ['01', '04', '07', '10', '13', '16', '19'])
    assert.deepEqual(await cols.first().locator('.badge.pick').count(), 4)
    assert.deepEqual(await cols.evaluateAll((c) => c.map((x) => getComputedStyle(x).animationName)), Array(8).fill('none'))
    await tab.shot('frame', 'login-mosaic-reduced-motion')
    await done(tab)
  })

  describe('session restore', () => {
    const stored = { provider: 'movela', profile: profile({ name: 'Nome Antigo' }), savedAt: 1 }
    const me = `${M}/auth/me`
    for (const [what, answer, expect] of [
      ['me 200', { status: 200, body: { data: { user: { name: 'Nome Novo' } } } }, { main: true, name: 'Nome Novo', dot: false }],
      ['me 401', { status: 401, body: {} }, { main: false, cleared: true }],
      ['a rejected call', fail('sem conexão com o servidor'), { main: true, name: 'Nome Antigo', dot: true }],
      ['me 500', { status: 500, body: {} }, { main: true, name: 'Nome Antigo', dot: false }],
    ]) {
      it(what, async () => {
        const tab = await login({ stored, setup: (p) => p.reply('movela', 'GET', me, answer) })
        const { page } = tab
        if (!expect.main) {
          await page.locator('.login-card').waitFor()
          assert.equal(tab.providers.state.clears, 1)
        } else {
          await page.locator('.topbar').waitFor()
          assert.equal(await page.locator('.tb-avatar').getAttribute('title'), expect.name)
          assert.equal(tab.providers.state.saves.length, 0)
          const dot = page.locator('.offline-dot')
          assert.equal(await dot.count(), expect.dot ? 1 : 0)
          if (expect.dot) assert.equal(await dot.getAttribute('title'), 'Sem conexão: usando a sessão salva')
        }
        await done(tab)
      })
    }

    it('the splash pulses while restoring; keys and drops on the splash and the login screen do nothing', async () => {
      const native = createNative()
      const providers = fakeProviders(native)
      const hold = native.hold('session_load')
      const tab = await openPage(env.browser, { origin: env.server.origin, native })
      open.push(tab)
      const { page } = tab
      await page.locator('.splash img').waitFor()
      assert.equal(await page.locator('.splash').getAttribute('data-qx-drag-region'), '')
      assert.match(await page.locator('.splash img').evaluate((el) => getComputedStyle(el).animation), /1\.4s ease-in-out .*infinite/)
      await tab.shot('frame', 'splash')
      await page.waitForFunction(() => window.__qxTest)
      await page.evaluate(() => { window.__qxTest.store.state.screen = 'album' })
      await page.keyboard.press('?')
      await native.emit(page, 'platform:drag-enter', { paths: ['/fotos'] })
      hold.resolve(null)
      await page.locator('.login-card').waitFor()
      await page.keyboard.press('?')
      await native.emit(page, 'platform:drag-enter', { paths: ['/fotos'] })
      await native.emit(page, 'platform:drag-drop', { paths: ['/fotos/x'] })
      await page.waitForTimeout(100)
      assert.deepEqual(await storeState(page, ['modal']), { modal: null })
      assert.equal(await page.locator('.dropzone').count(), 0)
      assert.equal(native.named('open_folder').length, 0)
      void providers
      await done(tab)
    })
  })
})
