import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  PROVIDER_KEY, USER_KEY, channelName, columnSeconds, countdownText, createLogin, mosaicColumn, qrText,
  type LoginDeps, type MovelaLike, type VornLike,
} from '../../src/screens/login'
import { memoryStorage } from '../memory-storage'

const PROVIDERS = {
  movela: { methods: ['password', 'code', 'qr'], codeLength: 9 },
  vorn: { methods: ['password', 'code'], codeLength: 6 },
}
const SESSION = { provider: 'movela', profile: { name: 'Ana' } }

function movela(over: Partial<MovelaLike> = {}): MovelaLike {
  return {
    login: vi.fn(async () => ({ session: SESSION })),
    verify2fa: vi.fn(async () => SESSION),
    requestCode: vi.fn(async () => ({ email: 'ana@x', channel: 'sms', maskedTarget: '***99' })),
    verifyCode: vi.fn(async () => SESSION),
    qrGenerate: vi.fn(async () => ({ code: 'abc' })),
    qrStatus: vi.fn(async () => ({ status: 'pending' })),
    qrFinish: vi.fn(async () => SESSION),
    forgot: vi.fn(async () => 'Veja seu e-mail.'),
    ...over,
  }
}
function vorn(over: Partial<VornLike> = {}): VornLike {
  return {
    login: vi.fn(async () => ({ session: { provider: 'vorn', profile: {} } })),
    requestCode: vi.fn(async () => ({ challenge: 'ch1', hint: 'a***@x' })),
    verifyCode: vi.fn(async () => ({ provider: 'vorn', profile: {} })),
    forgot: vi.fn(async () => 'Se a conta existir, você vai receber um e-mail com o link para redefinir a senha.'),
    ...over,
  }
}

function setup(over: Partial<LoginDeps> = {}, stored: Record<string, string> = {}) {
  const storage = memoryStorage(stored)
  const done = vi.fn()
  const deps: LoginDeps = {
    providers: PROVIDERS, movela: movela(), vorn: vorn(), storage,
    qrImage: vi.fn(async (t: string) => 'data:image/png;base64,' + t),
    done, focus: vi.fn(), ...over,
  }
  const login = createLogin(deps)
  return { login, s: login.state, deps, done, storage }
}

const flush = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => { vi.useFakeTimers() })
afterEach(() => { vi.useRealTimers() })

describe('start and provider tabs', () => {
  it('starts with the remembered provider and its user, and swaps users with the tabs', () => {
    const { login, s, storage } = setup({}, { [PROVIDER_KEY]: 'vorn', [USER_KEY + 'vorn']: 'joao', [USER_KEY + 'movela']: 'ana@x' })
    expect([s.provider, s.user, s.method, s.step]).toEqual(['vorn', 'joao', 'password', 'form'])
    login.setProvider('movela')
    expect([s.user, storage.getItem(PROVIDER_KEY)]).toEqual(['ana@x', 'movela'])
    login.setProvider('vorn')
    expect(s.user).toBe('joao')
  })

  it('falls back to the partner and an empty user when storage is unknown or failing', () => {
    const broken = { getItem: () => { throw new Error('blocked') }, setItem: () => { throw new Error('blocked') } }
    for (const storage of [memoryStorage({ [PROVIDER_KEY]: 'other' }), broken, undefined]) {
      const { login, s } = setup({ storage })
      expect([s.provider, s.user]).toEqual(['movela', ''])
      expect(() => login.setProvider('vorn')).not.toThrow()
    }
  })

  it('moving from the partner on QR to the maker selects the password and stops every QR timer', async () => {
    const { login, s, deps } = setup()
    login.setMethod('qr')
    await flush()
    expect(s.qr.status).toBe('pending')
    login.setProvider('vorn')
    expect(s.method).toBe('password')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(deps.movela.qrStatus).not.toHaveBeenCalled()
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('pressing the tab already chosen', () => {
  it('keeps the step, the fields and the error', async () => {
    const { login, s } = setup({ movela: movela({ login: vi.fn(async () => ({ twofa: 'tmp' })) }) })
    Object.assign(s, { user: 'ana', password: 'pw' })
    await login.submitPassword()
    login.inputTwofa('12')
    s.error = 'Código inválido.'
    login.setProvider('movela')
    login.setMethod('password')
    expect([s.step, s.twofa, s.password, s.error, s.tempToken]).toEqual(['twofa', '12', 'pw', 'Código inválido.', 'tmp'])
  })

  it('on QR keeps the code shown and its countdown; a real change still resets', async () => {
    const { login, s, deps } = setup()
    login.setMethod('qr')
    await flush()
    await vi.advanceTimersByTimeAsync(3000)
    const shown = [s.qr.status, s.qr.image, s.qr.seconds]
    login.setMethod('qr')
    login.setProvider('movela')
    await flush()
    expect([s.qr.status, s.qr.image, s.qr.seconds]).toEqual(shown)
    expect(deps.movela.qrGenerate).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(2000)
    expect(deps.movela.qrStatus).toHaveBeenCalledWith('abc')
    login.setMethod('code')
    expect([s.step, s.qr.status]).toEqual(['form', 'idle'])
  })
})

describe('password login', () => {
  it.each([
    ['', 'x'], ['  ', 'x'], ['ana', ''],
  ])('refuses user %j with password %j', async (user, password) => {
    const { login, s, deps } = setup()
    Object.assign(s, { user, password })
    await login.submitPassword()
    expect(s.error).toBe('Preencha usuário e senha.')
    expect(deps.movela.login).not.toHaveBeenCalled()
  })

  it('finishes with the trimmed user remembered for that provider', async () => {
    const { login, s, deps, done, storage } = setup()
    Object.assign(s, { user: '  ana  ', password: 'pw' })
    await login.submitPassword()
    expect(deps.movela.login).toHaveBeenCalledWith('ana', 'pw')
    expect(done).toHaveBeenCalledWith(SESSION)
    expect(storage.getItem(USER_KEY + 'movela')).toBe('ana')
  })

  it('goes to the second factor, which keeps six digits and submits once by itself', async () => {
    const m = movela({ login: vi.fn(async () => ({ twofa: 'tmp' })) })
    const { login, s, done, deps } = setup({ movela: m })
    Object.assign(s, { user: 'ana', password: 'pw' })
    await login.submitPassword()
    expect(s.step).toBe('twofa')
    expect(deps.focus).toHaveBeenCalledWith('twofa')
    for (const ch of '12a345678') login.inputTwofa(s.twofa + ch)
    await flush()
    expect(s.twofa).toBe('123456')
    expect(m.verify2fa).toHaveBeenCalledTimes(1)
    expect(m.verify2fa).toHaveBeenCalledWith('tmp', '123456')
    expect(done).toHaveBeenCalledTimes(1)
  })

  it('Voltar from the second factor clears the secret fields', async () => {
    const { login, s } = setup({ movela: movela({ login: vi.fn(async () => ({ twofa: 'tmp' })) }) })
    Object.assign(s, { user: 'ana', password: 'pw' })
    await login.submitPassword()
    login.inputTwofa('12')
    login.back()
    expect([s.step, s.password, s.twofa, s.code, s.user]).toEqual(['form', '', '', '', 'ana'])
  })

  it('shows a raised plain text, an error message, and keeps the step and fields', async () => {
    for (const raised of ['sem conexão com o servidor', new Error('Usuário ou senha inválidos.')]) {
      const { login, s } = setup({ vorn: vorn({ login: vi.fn(async () => { throw raised }) }) })
      login.setProvider('vorn')
      Object.assign(s, { user: 'joao', password: 'pw' })
      const pending = login.submitPassword()
      expect(s.busy).toBe(true)
      await pending
      expect([s.error, s.busy, s.step, s.user, s.password]).toEqual([
        typeof raised === 'string' ? raised : raised.message, false, 'form', 'joao', 'pw',
      ])
    }
  })
})

describe('one-time code', () => {
  it('asks the partner for a channel, then reports where the code went and verifies nine pasted digits', async () => {
    const requestCode = vi.fn(async (_u: string, channel?: string) => channel
      ? { email: 'ana@x', channel, maskedTarget: '***99' }
      : { needsChannelSelection: true, options: [{ type: 'sms', maskedTarget: '***99' }, { type: 'whatsapp', maskedTarget: '***98' }] })
    const m = movela({ requestCode })
    const { login, s, done } = setup({ movela: m })
    login.setMethod('code')
    s.user = 'ana'
    await login.requestCode()
    expect(s.step).toBe('channel')
    expect(s.channels.map((c) => [channelName(c.type), c.maskedTarget])).toEqual([['SMS', '***99'], ['WhatsApp', '***98']])
    await login.requestCode('sms')
    expect(requestCode).toHaveBeenLastCalledWith('ana', 'sms')
    expect([s.step, s.info]).toEqual(['code', 'Enviamos o código por SMS para ***99.'])
    login.inputCode('123-456-789')
    await flush()
    expect(m.verifyCode).toHaveBeenCalledWith('ana@x', '123456789')
    expect(done).toHaveBeenCalledTimes(1)
  })

  it.each([
    [{ maskedTarget: 'a***', channel: 'email' }, 'Enviamos o código por e-mail para a***.'],
    [{ maskedTarget: 'a***', channel: 'pigeon' }, 'Enviamos o código por e-mail para a***.'],
    [{ message: 'Pronto.' }, 'Pronto.'],
    [{}, 'Código enviado.'],
    [null, 'Código enviado.'],
  ])('partner reply %j -> %s', async (reply, info) => {
    const m = movela({ requestCode: vi.fn(async () => reply) })
    const { login, s } = setup({ movela: m })
    s.user = 'ana'
    await login.requestCode()
    expect(s.info).toBe(info)
    expect(s.email).toBe('ana')
  })

  it('the maker without a challenge refuses verification without asking the provider', async () => {
    const v = vorn({ requestCode: vi.fn(async () => ({})) })
    const { login, s } = setup({ vorn: v })
    login.setProvider('vorn')
    login.setMethod('code')
    s.user = 'joao'
    await login.requestCode()
    expect(s.info).toBe('Se a conta existir, enviamos um código para o e-mail cadastrado.')
    login.inputCode('123456')
    await flush()
    expect(s.error).toBe('Não encontramos essa conta. Confira o usuário e peça um novo código.')
    expect(v.verifyCode).not.toHaveBeenCalled()
  })

  it('the maker with a hint; a failed automatic verification does not repeat by itself', async () => {
    const v = vorn({ verifyCode: vi.fn(async () => { throw new Error('Código inválido ou expirado.') }) })
    const { login, s } = setup({ vorn: v })
    login.setProvider('vorn')
    s.user = 'joao'
    await login.requestCode()
    expect(s.info).toBe('Enviamos o código para a***@x.')
    login.inputCode('12345')
    login.inputCode('12345a')
    expect(v.verifyCode).not.toHaveBeenCalled()
    login.inputCode('123456')
    await flush()
    login.inputCode('123456x')
    await vi.advanceTimersByTimeAsync(5000)
    expect(v.verifyCode).toHaveBeenCalledTimes(1)
    expect(v.verifyCode).toHaveBeenCalledWith('ch1', '123456')
    expect(s.error).toBe('Código inválido ou expirado.')
  })

  it.each([
    ['movela', '', 'Informe e-mail ou usuário.'],
    ['vorn', ' ', 'Informe usuário ou e-mail.'],
  ] as const)('%s with an empty user', async (provider, user, error) => {
    const { login, s } = setup()
    login.setProvider(provider)
    s.user = user
    await login.requestCode()
    expect([s.error, s.step]).toEqual([error, 'form'])
  })

  it.each([
    ['movela', '12345', 'O código tem 9 dígitos.'],
    ['vorn', '12345', 'O código tem 6 dígitos.'],
  ] as const)('%s verification with a short code', async (provider, code, error) => {
    const { login, s } = setup()
    login.setProvider(provider)
    s.user = 'x'
    await login.requestCode()
    login.inputCode(code)
    await login.verifyCode()
    expect(s.error).toBe(error)
  })
})

describe('forgotten password', () => {
  it.each([
    ['movela', 'Informe o e-mail da conta.', 'Veja seu e-mail.'],
    ['vorn', 'Informe o usuário ou e-mail.', 'Se a conta existir, você vai receber um e-mail com o link para redefinir a senha.'],
  ] as const)('%s', async (provider, empty, sent) => {
    const { login, s } = setup()
    login.setProvider(provider)
    login.forgotPassword()
    expect(s.step).toBe('forgot')
    await login.submitForgot()
    expect([s.error, s.step]).toEqual([empty, 'forgot'])
    s.user = 'ana@x'
    await login.submitForgot()
    expect([s.error, s.step, s.info]).toEqual(['', 'forgot-sent', sent])
  })
})

describe('QR login', () => {
  async function qr(statuses: unknown[], over: Partial<MovelaLike> = {}) {
    const queue = [...statuses]
    const m = movela({ qrStatus: vi.fn(async () => queue.length > 1 ? queue.shift() : queue[0]), ...over })
    const t = setup({ movela: m })
    t.login.setMethod('qr')
    expect(t.s.qr.status).toBe('loading')
    await flush()
    return { ...t, m }
  }

  it('shows the code with 2:00 left, follows scanned and approved, and finishes once', async () => {
    const { s, m, done, deps, storage } = await qr([{ status: 'scanned' }, { status: 'approved', data: { access_token: 't' } }])
    expect(deps.qrImage).toHaveBeenCalledWith('MVQR1:abc')
    expect([s.qr.status, countdownText(s.qr.seconds)]).toEqual(['pending', 'expira em 2:00'])
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.qr.status).toBe('scanned')
    await vi.advanceTimersByTimeAsync(2000)
    expect(m.qrFinish).toHaveBeenCalledTimes(1)
    expect(done).toHaveBeenCalledTimes(1)
    expect(storage.getItem(USER_KEY + 'movela')).toBe('')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(m.qrStatus).toHaveBeenCalledTimes(2)
  })

  it.each([
    [{ status: 'denied' }, 'denied'],
    [{ status: 'consumed' }, 'expired'],
    [{ status: 'expired' }, 'expired'],
    [{ status: 'not_found' }, 'expired'],
  ])('%j ends in %s and stops polling', async (reply, status) => {
    const { s, m } = await qr([reply])
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.qr.status).toBe(status)
    expect(qrText(s.qr.status)).toBe(status === 'denied' ? 'O acesso foi recusado no celular.' : 'O código expirou.')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(m.qrStatus).toHaveBeenCalledTimes(1)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('expires after 120 s without an answer, and honours expires_in', async () => {
    const { s } = await qr([{ status: 'pending' }])
    await vi.advanceTimersByTimeAsync(119_000)
    expect([s.qr.status, countdownText(s.qr.seconds)]).toEqual(['pending', 'expira em 0:01'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(s.qr.status).toBe('expired')
    expect(vi.getTimerCount()).toBe(0)
    const short = await qr([{ status: 'pending' }], { qrGenerate: vi.fn(async () => ({ code: 'c', expires_in: 65 })) })
    expect(countdownText(short.s.qr.seconds)).toBe('expira em 1:05')
  })

  it('never has two polls in flight, and ignores failing polls', async () => {
    let inFlight = 0
    let most = 0
    let calls = 0
    const qrStatus = vi.fn(() => {
      calls++
      inFlight++
      most = Math.max(most, inFlight)
      return new Promise((resolve, reject) => setTimeout(() => {
        inFlight--
        if (calls === 1) reject(new Error('offline'))
        else resolve({ status: 'pending' })
      }, 5000))
    })
    const { s } = await qr([], { qrStatus })
    await vi.advanceTimersByTimeAsync(20_000)
    expect(most).toBe(1)
    expect(calls).toBe(3)
    expect(s.qr.status).toBe('pending')
  })

  it('drops an answer that arrives after the code was given up', async () => {
    let answer: (v: unknown) => void = () => {}
    const m = movela({ qrStatus: vi.fn(() => new Promise((r) => { answer = r })) })
    const { login, done } = setup({ movela: m })
    login.setMethod('qr')
    await vi.advanceTimersByTimeAsync(2000)
    login.setMethod('password')
    answer({ status: 'approved', data: { access_token: 't' } })
    await flush()
    expect(m.qrFinish).not.toHaveBeenCalled()
    expect(done).not.toHaveBeenCalled()
  })

  it('a failed generation shows the error status and its message; Gerar outro starts again', async () => {
    let fail = true
    const { s, login } = await qr([{ status: 'pending' }], {
      qrGenerate: vi.fn(async () => { if (fail) throw new Error('Não foi possível gerar o QR Code.'); return { code: 'n' } }),
    })
    expect([s.qr.status, qrText(s.qr.status), s.error]).toEqual(['error', 'Não foi possível gerar o código.', 'Não foi possível gerar o QR Code.'])
    fail = false
    await login.startQr()
    expect([s.qr.status, s.error]).toEqual(['pending', ''])
  })

  it('stops every timer when the screen goes', async () => {
    const { login, m } = await qr([{ status: 'pending' }])
    login.dispose()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(m.qrStatus).not.toHaveBeenCalled()
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('mosaic', () => {
  it('column 0 shows 1, 4, 7 … 19 twice with picks on the first and sixth and a highlight on the third', () => {
    const col = mosaicColumn(0)
    expect(col.map((t) => t.photo)).toEqual([1, 4, 7, 10, 13, 16, 19, 1, 4, 7, 10, 13, 16, 19])
    expect(col.slice(0, 7).map((t) => t.badge?.kind ?? null)).toEqual(['pick', null, 'highlight', null, null, 'pick', null])
  })

  it('uses every photograph, counts stacks over the doubled list, and times the columns', () => {
    const all = new Set<number>()
    for (let c = 0; c < 8; c++) for (const t of mosaicColumn(c)) all.add(t.photo)
    expect(all.size).toBe(28)
    // Column 2, r = 1: (2 + 2) mod 9 = 4 and no earlier rule; tiles 1 and 8 count differently.
    const c2 = mosaicColumn(2)
    expect([c2[1].badge, c2[8].badge]).toEqual([{ kind: 'stack', count: 3 }, { kind: 'stack', count: 4 }])
    expect(Array.from({ length: 8 }, (_, c) => columnSeconds(c))).toEqual([70, 87, 104, 81, 98, 75, 92, 109])
  })
})
