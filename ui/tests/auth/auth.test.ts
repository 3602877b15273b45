import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  NO_SESSION, PROVIDERS, UNEXPECTED_REPLY, auth, call, client, fail, logout, movelaClient, movelaFinish, movelaProfile,
  restoreSession, vornClient, vornFinish, vornProfile, type ApiReply,
} from '../../src/auth'
import { createStore } from '../../src/store'
import { createLogin } from '../../src/screens/login'
import { memoryStorage } from '../memory-storage'

interface ApiCall { provider: string; method: string; path: string; body: unknown; auth: boolean }
type Handler = (args: any) => unknown

/**
 * The shell's bridge in place of fetch: each command answers from its handler;
 * a handler that throws a text makes the command fail with that text.
 */
function bridge(handlers: Record<string, Handler> = {}) {
  const sent: { cmd: string; args: any }[] = []
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const cmd = decodeURIComponent(url.replace('/__ipc/', ''))
    const args = JSON.parse(new TextDecoder().decode(init.body as Uint8Array))
    sent.push({ cmd, args })
    const h = handlers[cmd] ?? (() => null)
    try {
      return new Response(JSON.stringify(await h(args) ?? null), { status: 200 })
    } catch (e) {
      return new Response(String(e), { status: 500 })
    }
  })
  const apiCalls = () => sent.filter((s) => s.cmd === 'auth_api').map((s) => s.args.call as ApiCall)
  const saves = () => sent.filter((s) => s.cmd === 'session_save').map((s) => s.args)
  return { sent, apiCalls, saves }
}

/** Answers auth_api by path; anything else is a 404 with an empty object. */
function provider(routes: Record<string, ApiReply | ((c: ApiCall) => ApiReply)>): Handler {
  return ({ call: c }: { call: ApiCall }) => {
    const r = routes[c.path]
    return typeof r === 'function' ? r(c) : r ?? { status: 404, body: {} }
  }
}

afterEach(() => vi.unstubAllGlobals())

const ACCESS = 'acc-7f3e9c1d-secret'
const REFRESH = 'ref-55aa01bd-secret'
const movelaUser = { user: { name: 'Ana Lima', email: 'ana@ex.com', avatar_url: 'https://a/x.png' }, tenant: { name: 'Estúdio Sol' }, roles: ['owner'] }
const movelaData = { access_token: ACCESS, refresh_token: REFRESH, ...movelaUser }
const vornBody = { token: ACCESS, user: { nome: 'Bia', emailUsuario: 'bia@ex.com', nomeEstudio: 'Luz', logoEstudio: '/l.png' } }

describe('the module', () => {
  it('is one frozen object with its providers', () => {
    expect(Object.isFrozen(auth)).toBe(true)
    expect(Object.keys(auth).sort()).toEqual(['PROVIDERS', 'client', 'logout', 'movelaClient', 'restoreSession', 'vornClient'])
    expect(PROVIDERS).toEqual({
      movela: { name: 'Movela', methods: ['password', 'code', 'qr'], codeLength: 9 },
      vorn: { name: 'vorn', methods: ['password', 'code'], codeLength: 6 },
    })
    expect(Object.isFrozen(PROVIDERS.movela.methods)).toBe(true)
    expect([client('movela'), client('vorn'), client('other')]).toEqual([movelaClient, vornClient, vornClient])
  })

  it('call always sends all five members and rejects with the plain command text', async () => {
    const b = bridge({ auth_api: () => ({ status: 204, body: '' }) })
    expect(await call('vorn', 'GET', '/api/x')).toEqual({ status: 204, body: '' })
    expect(b.apiCalls()).toEqual([{ provider: 'vorn', method: 'GET', path: '/api/x', body: null, auth: false }])
    bridge({ auth_api: () => { throw 'sem conexão com o servidor' } })
    await expect(call('vorn', 'GET', '/api/x')).rejects.toBe('sem conexão com o servidor')
  })
})

describe('requests as sent', () => {
  // The only members that leave for a provider: face data or anything else of the page never does.
  it.each([
    ['movela login', () => movelaClient.login('ana', 'pw'),
      { provider: 'movela', method: 'POST', path: '/api/membership/auth/login', body: { username: 'ana', password: 'pw' }, auth: false }],
    ['movela verify2fa', () => movelaClient.verify2fa('tmp', '123456'),
      { provider: 'movela', method: 'POST', path: '/api/membership/auth/2fa/login', body: { temp_token: 'tmp', token: '123456', remember_me: true }, auth: false }],
    ['movela requestCode', () => movelaClient.requestCode('ana@ex.com'),
      { provider: 'movela', method: 'POST', path: '/api/membership/auth/request-code', body: { identifier: 'ana@ex.com' }, auth: false }],
    ['movela requestCode with a channel', () => movelaClient.requestCode('ana', 'sms'),
      { provider: 'movela', method: 'POST', path: '/api/membership/auth/request-code', body: { identifier: 'ana', channel: 'sms' }, auth: false }],
    ['movela verifyCode', () => movelaClient.verifyCode('ana@ex.com', '123456789'),
      { provider: 'movela', method: 'POST', path: '/api/membership/auth/verify-code', body: { email: 'ana@ex.com', code: '123456789', remember_me: true }, auth: false }],
    ['movela qrGenerate', () => movelaClient.qrGenerate(),
      { provider: 'movela', method: 'POST', path: '/api/membership/qr-login/generate', body: {}, auth: false }],
    ['movela qrStatus escapes the code', () => movelaClient.qrStatus('a b/c?d'),
      { provider: 'movela', method: 'GET', path: '/api/membership/qr-login/status/a%20b%2Fc%3Fd', body: null, auth: false }],
    ['movela forgot', () => movelaClient.forgot('ana@ex.com'),
      { provider: 'movela', method: 'POST', path: '/api/membership/auth/forgot-password', body: { email: 'ana@ex.com' }, auth: false }],
    ['movela me', () => movelaClient.me(),
      { provider: 'movela', method: 'GET', path: '/api/membership/auth/me', body: null, auth: true }],
    ['vorn login', () => vornClient.login('bia', 'pw'),
      { provider: 'vorn', method: 'POST', path: '/api/quillarix/auth/login', body: { user: 'bia', password: 'pw' }, auth: false }],
    ['vorn requestCode', () => vornClient.requestCode('bia'),
      { provider: 'vorn', method: 'POST', path: '/api/auth/code/request', body: { user: 'bia' }, auth: false }],
    ['vorn verifyCode', () => vornClient.verifyCode('ch1', '123456'),
      { provider: 'vorn', method: 'POST', path: '/api/quillarix/auth/code/verify', body: { challenge: 'ch1', code: '123456' }, auth: false }],
    ['vorn forgot', () => vornClient.forgot('bia'),
      { provider: 'vorn', method: 'POST', path: '/api/auth/recover', body: { user: 'bia' }, auth: false }],
    ['vorn me', () => vornClient.me(),
      { provider: 'vorn', method: 'GET', path: '/api/quillarix/auth/me', body: null, auth: true }],
  ])('%s', async (_n, op, expected) => {
    const b = bridge({ auth_api: () => ({ status: 400, body: {} }) })
    await op().catch(() => {})
    expect(b.apiCalls()).toEqual([expected])
  })
})

describe('fail', () => {
  it.each([
    ['429 whatever the message', 429, { message: 'slow down' }, 'Muitas tentativas. Aguarde um pouco e tente de novo.'],
    ['401 with a message', 401, { message: 'Conta bloqueada.' }, 'Conta bloqueada.'],
    ['401 with an error text', 401, { error: 'Senha expirada.' }, 'Senha expirada.'],
    ['401 without a message', 401, {}, 'Usuário ou senha inválidos.'],
    ['401 with an empty message', 401, { message: '' }, 'Usuário ou senha inválidos.'],
    ['503 ignores its message', 503, { message: 'db down' }, 'O servidor não respondeu como esperado. Tente de novo em instantes.'],
    ['500 with a page of text', 500, '<html>oops</html>', 'O servidor não respondeu como esperado. Tente de novo em instantes.'],
    ['400 whose body is plain text', 400, 'Bad Request', 'fallback'],
    ['400 with an empty message takes the error', 400, { message: '', error: 'Campo ausente.' }, 'Campo ausente.'],
    ['400 with a message that is an object', 400, { message: { text: 'x' } }, 'fallback'],
    ['400 with a number and a list', 400, { message: 7, error: ['a'] }, 'fallback'],
    ['401 with a message object counts as none', 401, { message: { a: 1 } }, 'Usuário ou senha inválidos.'],
    ['a successful status with a message', 200, { message: 'sem código' }, 'sem código'],
    ['a body that is a list', 400, ['x'], 'fallback'],
  ])('%s', (_n, status, body, message) => {
    expect(() => fail({ status, body }, 'fallback')).toThrowError(new Error(message))
  })

  it('a client answer takes its own fallback text', async () => {
    bridge({ auth_api: () => ({ status: 400, body: 'Bad Request' }) })
    await expect(movelaClient.login('a', 'b')).rejects.toThrow('Não foi possível entrar.')
    await expect(movelaClient.verify2fa('t', 'c')).rejects.toThrow('Código inválido.')
    await expect(vornClient.forgot('b')).rejects.toThrow('Não foi possível enviar o e-mail.')
    await expect(movelaClient.qrStatus('c')).rejects.toThrow('Falha ao consultar o QR Code.')
  })
})

describe('profiles', () => {
  const none = { name: null, email: null, avatar: null, org: null }
  it.each([
    ['a full record', movelaUser, { name: 'Ana Lima', email: 'ana@ex.com', avatar: 'https://a/x.png', org: 'Estúdio Sol', roles: ['owner'] }],
    ['first and last name', { user: { first_name: 'Ana', last_name: 'Lima' } }, { ...none, name: 'Ana Lima', roles: [] }],
    ['only the non-empty one of them', { user: { name: '', first_name: '', last_name: 'Lima' } }, { ...none, name: 'Lima', roles: [] }],
    ['the user name when no name is given', { user: { username: 'ana.l', email: 'a@x' } }, { ...none, name: 'ana.l', email: 'a@x', roles: [] }],
    ['the e-mail last', { user: { email: 'a@x', first_name: null } }, { ...none, name: 'a@x', email: 'a@x', roles: [] }],
    ['non-text members count as missing', { user: { name: 5, username: 'u', email: {}, avatar_url: 0 }, tenant: { name: ['x'] }, roles: 'admin' },
      { ...none, name: 'u', roles: [] }],
    ['no record at all', null, { ...none, roles: [] }],
  ])('partner: %s', (_n, rec, expected) => {
    expect(movelaProfile(rec)).toEqual(expected)
  })

  it.each([
    ['a full record', vornBody.user, { name: 'Bia', email: 'bia@ex.com', avatar: null, org: 'Luz', logo: '/l.png' }],
    ['the studio name when no name', { nomeEstudio: 'Luz', email: 'l@x', avatarUrl: 'https://a/b.png' },
      { name: 'Luz', email: 'l@x', avatar: 'https://a/b.png', org: 'Luz', logo: null }],
    ['the user name last', { nome: '', username: 'bia', emailUsuario: '', email: 'b@x' },
      { name: 'bia', email: 'b@x', avatar: null, org: null, logo: null }],
    ['non-text members count as missing', { nome: 0, nomeEstudio: false, username: { a: 1 }, logoEstudio: 3 },
      { name: null, email: null, avatar: null, org: null, logo: null }],
  ])('maker: %s', (_n, rec, expected) => {
    expect(vornProfile(rec)).toEqual(expected)
  })
})

describe('finishing a login', () => {
  it('a partner login saves once, with the tokens only in the save, and hands on provider and profile', async () => {
    const b = bridge({ auth_api: provider({ '/api/membership/auth/login': { status: 200, body: { data: movelaData } } }) })
    const got = await movelaClient.login('ana', 'pw')
    const profile = movelaProfile(movelaUser)
    expect(got).toEqual({ session: { provider: 'movela', profile } })
    expect(b.saves()).toEqual([{ provider: 'movela', accessToken: ACCESS, refreshToken: REFRESH, profile }])
  })

  it.each([
    ['missing', {}],
    ['empty', { refresh_token: '' }],
  ])('a partner refresh token %s is sent as null', async (_n, extra) => {
    const b = bridge()
    await movelaFinish({ access_token: ACCESS, ...movelaUser, refresh_token: undefined, ...extra })
    expect(b.saves()[0].refreshToken).toBeNull()
  })

  it('a second factor yields the temporary token and saves nothing', async () => {
    const b = bridge({ auth_api: provider({ '/api/membership/auth/login': { status: 200, body: { requires_2fa: true, temp_token: 'tmp9' } } }) })
    expect(await movelaClient.login('ana', 'pw')).toEqual({ twofa: 'tmp9' })
    expect(b.saves()).toEqual([])
  })

  it.each([
    ['absent', {}],
    ['empty', { temp_token: '' }],
    ['a number', { temp_token: 42 }],
    ['an object', { temp_token: { t: 'tmp9' } }],
    ['null', { temp_token: null }],
  ])('a second factor whose temporary token is %s is an unexpected reply, not a login', async (_n, extra) => {
    const b = bridge({ auth_api: provider({ '/api/membership/auth/login': { status: 200, body: { requires_2fa: true, ...extra } } }) })
    await expect(movelaClient.login('ana', 'pw')).rejects.toThrow(UNEXPECTED_REPLY)
    expect(b.saves()).toEqual([])
  })

  it('on the login screen that reply stays on the form with the error and finishes nothing', async () => {
    bridge({ auth_api: provider({ '/api/membership/auth/login': { status: 200, body: { requires_2fa: true } } }) })
    const done = vi.fn()
    const login = createLogin({
      providers: PROVIDERS, movela: movelaClient, vorn: vornClient, storage: memoryStorage(),
      qrImage: async () => '', done,
    })
    Object.assign(login.state, { user: 'ana', password: 'pw' })
    await login.submitPassword()
    expect([login.state.step, login.state.error, login.state.password]).toEqual(['form', UNEXPECTED_REPLY, 'pw'])
    expect(done).not.toHaveBeenCalled()
  })

  it.each([
    ['partner data without access_token', () => movelaFinish({ refresh_token: REFRESH, ...movelaUser })],
    ['no partner data', () => movelaFinish(undefined)],
    ['partner verification without data', () => {
      bridge({ auth_api: () => ({ status: 200, body: { ok: true } }) })
      return movelaClient.verifyCode('a@x', '1')
    }],
    ['maker body without token', () => vornFinish({ user: vornBody.user })],
    ['maker login answering plain text', () => {
      bridge({ auth_api: () => ({ status: 200, body: 'ok' }) })
      return vornClient.login('b', 'p')
    }],
  ])('%s raises the missing-session text and saves nothing', async (_n, run) => {
    const b = bridge()
    await expect(run()).rejects.toThrow(NO_SESSION)
    expect(b.saves()).toEqual([])
  })

  it('a maker login always clears the refresh token, and its profile comes from the body user', async () => {
    const b = bridge({ auth_api: provider({ '/api/quillarix/auth/code/verify': { status: 200, body: { ...vornBody, refresh: 'r' } } }) })
    expect(await vornClient.verifyCode('ch', '1')).toEqual({ provider: 'vorn', profile: vornProfile(vornBody.user) })
    expect(b.saves()).toEqual([{ provider: 'vorn', accessToken: ACCESS, refreshToken: null, profile: vornProfile(vornBody.user) }])
    await vornFinish({ token: ACCESS })
    expect(b.saves()[1].profile).toEqual({ name: null, email: null, avatar: null, org: null, logo: null })
  })

  it('a failed save fails the login with the save text', async () => {
    bridge({
      auth_api: () => ({ status: 200, body: vornBody }),
      session_save: () => { throw 'cofre do sistema: bloqueado' },
    })
    await expect(vornClient.login('b', 'p')).rejects.toBe('cofre do sistema: bloqueado')
  })
})

describe('other partner answers', () => {
  it.each([
    ['qrGenerate gives the data', () => movelaClient.qrGenerate(), { status: 200, body: { data: { code: 'q1', expires_in: 60 } } }, { code: 'q1', expires_in: 60 }],
    ['qrStatus 404 is not found', () => movelaClient.qrStatus('q1'), { status: 404, body: 'Not Found' }, { status: 'not_found' }],
    ['qrStatus gives the body', () => movelaClient.qrStatus('q1'), { status: 200, body: { status: 'pending', data: null } }, { status: 'pending', data: null }],
    ['forgot gives the server message', () => movelaClient.forgot('a@x'), { status: 200, body: { message: 'Enviado.' } }, 'Enviado.'],
    ['forgot without one', () => movelaClient.forgot('a@x'), { status: 200, body: {} },
      'Se o e-mail existir, você vai receber as instruções para redefinir a senha.'],
    ['maker forgot always its own text', () => vornClient.forgot('b'), { status: 200, body: { message: 'x' } },
      'Se a conta existir, você vai receber um e-mail com o link para redefinir a senha.'],
    ['requestCode gives the body', () => vornClient.requestCode('b'), { status: 200, body: { challenge: 'c', hint: 'b***' } }, { challenge: 'c', hint: 'b***' }],
  ])('%s', async (_n, op, reply, expected) => {
    bridge({ auth_api: () => reply })
    expect(await op()).toEqual(expected)
  })

  it('a successful qrGenerate without a code goes to fail', async () => {
    bridge({ auth_api: () => ({ status: 200, body: { data: {} } }) })
    await expect(movelaClient.qrGenerate()).rejects.toThrow('Não foi possível gerar o QR Code.')
  })

  it.each([
    ['partner ok with a user', movelaClient, { status: 200, body: { data: movelaUser } }, { status: 200, profile: movelaProfile({ user: movelaUser.user, tenant: movelaUser.tenant }) }],
    ['partner ok without a user', movelaClient, { status: 200, body: { data: {} } }, { status: 200, profile: null }],
    ['partner refused', movelaClient, { status: 401, body: { data: movelaUser } }, { status: 401, profile: null }],
    ['maker ok', vornClient, { status: 200, body: { user: vornBody.user } }, { status: 200, profile: vornProfile(vornBody.user) }],
    ['maker failing never raises', vornClient, { status: 500, body: 'down' }, { status: 500, profile: null }],
  ])('me: %s', async (_n, c, reply, expected) => {
    bridge({ auth_api: () => reply })
    expect(await c.me()).toEqual(expected)
  })
})

describe('restoreSession and logout', () => {
  const stored = { provider: 'vorn', profile: { name: 'Bia', email: 'old@x', avatar: null, org: 'Luz', logo: '/l.png', extra: 1 }, savedAt: 5 }

  it.each([
    ['no stored session', null, () => ({ status: 200, body: {} }), null, false],
    ['a fresh profile laid over the stored one', stored,
      () => ({ status: 200, body: { user: { nome: 'Bia S', emailUsuario: 'new@x' } } }),
      { provider: 'vorn', profile: { ...stored.profile, ...vornProfile({ nome: 'Bia S', emailUsuario: 'new@x' }) }, offline: false }, false],
    ['a provider answering 500 keeps the stored profile online', stored, () => ({ status: 500, body: 'x' }),
      { provider: 'vorn', profile: stored.profile, offline: false }, false],
    ['no network keeps the stored profile offline', stored, () => { throw 'sem conexão com o servidor' },
      { provider: 'vorn', profile: stored.profile, offline: true }, false],
    ['a refused token (401) clears the session', stored, () => ({ status: 401, body: {} }), null, true],
    ['a refused token (403) clears the session', stored, () => ({ status: 403, body: {} }), null, true],
  ])('%s', async (_n, session, me, expected, cleared) => {
    const b = bridge({ session_load: () => session, auth_api: me })
    expect(await restoreSession()).toEqual(expected)
    expect(b.sent.some((s) => s.cmd === 'session_clear')).toBe(cleared)
    // Never saved back.
    expect(b.saves()).toEqual([])
  })

  it('asks the stored provider, and a session that cannot be loaded is none', async () => {
    const b = bridge({ session_load: () => ({ ...stored, provider: 'movela' }), auth_api: () => ({ status: 200, body: {} }) })
    await restoreSession()
    expect(b.apiCalls()[0].path).toBe('/api/membership/auth/me')
    bridge({ session_load: () => { throw 'cofre do sistema: fora' } })
    expect(await restoreSession()).toBeNull()
  })

  it('never raise when the store fails to clear', async () => {
    bridge({ session_load: () => stored, auth_api: () => ({ status: 401, body: {} }), session_clear: () => { throw 'cofre do sistema: x' } })
    expect(await restoreSession()).toBeNull()
    await expect(logout()).resolves.toBeUndefined()
  })
})

describe('tokens stay out of the page', () => {
  const paths: [string, () => Promise<unknown>][] = [
    ['partner password', () => movelaClient.login('ana', 'pw')],
    ['partner second factor', () => movelaClient.verify2fa('tmp', '1')],
    ['partner code', () => movelaClient.verifyCode('a@x', '1')],
    ['partner QR code', async () => movelaClient.qrFinish((await movelaClient.qrStatus('q')).data)],
    ['maker password', () => vornClient.login('b', 'p')],
    ['maker code', () => vornClient.verifyCode('ch', '1')],
  ]
  const replies = provider({
    '/api/membership/auth/login': { status: 200, body: { data: movelaData } },
    '/api/membership/auth/2fa/login': { status: 200, body: { data: movelaData } },
    '/api/membership/auth/verify-code': { status: 200, body: { data: movelaData } },
    '/api/membership/qr-login/status/q': { status: 200, body: { status: 'approved', data: movelaData } },
    '/api/quillarix/auth/login': { status: 200, body: { ...vornBody, refresh_token: REFRESH } },
    '/api/quillarix/auth/code/verify': { status: 200, body: { ...vornBody, refresh_token: REFRESH } },
  })

  it.each(paths)('after a %s login no token is in the session, the store, local storage or a request but the save', async (_n, login) => {
    const b = bridge({ auth_api: replies })
    const storage = memoryStorage()
    const store = createStore({ storage })
    const got = await login() as { session?: unknown }
    store.state.session = (got && 'session' in got) ? got.session : got
    const seen = [JSON.stringify(store.state), JSON.stringify([...storage.data]),
      JSON.stringify(b.sent.filter((s) => s.cmd !== 'session_save'))].join('\n')
    expect(seen).toContain('"provider"')
    expect(seen).not.toContain(ACCESS)
    expect(seen).not.toContain(REFRESH)
    expect(b.saves()).toHaveLength(1)
    expect(b.saves()[0].accessToken).toBe(ACCESS)
  })

  it('no raised error carries a token from the reply', async () => {
    const errors: string[] = []
    const bodies = [
      { status: 400, body: { message: { token: ACCESS }, data: movelaData } },
      { status: 403, body: { error: '', access_token: ACCESS, refresh_token: REFRESH } },
      { status: 200, body: { data: { refresh_token: REFRESH } } },
      { status: 200, body: { refresh_token: REFRESH, user: {} } },
    ]
    for (const reply of bodies) {
      bridge({ auth_api: () => reply })
      for (const [, login] of paths) await login().catch((e) => errors.push(String(e?.message ?? e)))
    }
    expect(errors.length).toBeGreaterThan(0)
    expect(errors.join('\n')).not.toMatch(/acc-|ref-/)
  })
})
