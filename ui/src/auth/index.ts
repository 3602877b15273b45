// The login module: the two providers' web APIs through `auth_api`, their
// account records as one profile shape, and the stored login session.
// Tokens go to `session_save` and nowhere else: nothing here keeps, logs or
// shows a reply body beyond its message text.
import { invoke } from '../native/client'
import { deepFreeze, isRecord } from '../util/copy'

export type ProviderId = 'movela' | 'vorn'
export type LoginMethod = 'password' | 'code' | 'qr'

export interface Provider {
  name: string
  methods: readonly LoginMethod[]
  codeLength: number
}

export const PROVIDERS: Readonly<Record<ProviderId, Readonly<Provider>>> = deepFreeze({
  movela: { name: 'Movela', methods: ['password', 'code', 'qr'], codeLength: 9 },
  vorn: { name: 'vorn', methods: ['password', 'code'], codeLength: 6 },
})

export interface Profile {
  name: string | null
  email: string | null
  avatar: string | null
  org: string | null
  roles?: unknown[]
  logo?: string | null
}

/** The login session the page holds; `offline` only on a session restored at start-up. */
export interface LoginSession {
  provider: string
  profile: Profile
  offline?: boolean
}

export interface ApiReply {
  status: number
  body: unknown
}

export const NO_SESSION = 'O servidor não devolveu a sessão.'
export const UNEXPECTED_REPLY = 'O servidor não respondeu como esperado. Tente de novo em instantes.'

/** One request to a provider; rejects with the command's own text when it fails. */
export function call(
  provider: string, method: string, path: string, body: unknown = null, auth = false,
): Promise<ApiReply> {
  return invoke<ApiReply>('auth_api', { call: { provider, method, path, body, auth } })
}

const ok = (r: ApiReply) => r.status >= 200 && r.status <= 299

/** A non-empty text, else null: other kinds would show as "[object Object]" or break the initials. */
function text(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null
}

function record(v: unknown): Record<string, unknown> {
  return isRecord(v) ? v : {}
}

/** Raises the error the login screen shows for a refused reply. */
export function fail(reply: ApiReply, fallback: string): never {
  const b = typeof reply.body === 'object' && reply.body !== null ? reply.body as Record<string, unknown> : {}
  const server = text(b.message) ?? text(b.error)
  let message: string
  if (reply.status === 429) message = 'Muitas tentativas. Aguarde um pouco e tente de novo.'
  else if (reply.status === 401 && server == null) message = 'Usuário ou senha inválidos.'
  else if (reply.status >= 500) message = UNEXPECTED_REPLY
  else message = server ?? fallback
  throw new Error(message)
}

/** The partner's account record {user, tenant, roles} as a profile. */
export function movelaProfile(data: unknown): Profile {
  const d = record(data)
  const u = record(d.user)
  const full = [text(u.first_name), text(u.last_name)].filter((s) => s != null).join(' ')
  return {
    name: text(u.name) ?? text(full) ?? text(u.username) ?? text(u.email),
    email: text(u.email),
    avatar: text(u.avatar_url),
    org: text(record(d.tenant).name),
    roles: Array.isArray(d.roles) ? d.roles : [],
  }
}

/** The maker's user record as a profile. */
export function vornProfile(user: unknown): Profile {
  const u = record(user)
  return {
    name: text(u.nome) ?? text(u.nomeEstudio) ?? text(u.username),
    email: text(u.emailUsuario) ?? text(u.email),
    avatar: text(u.avatarUrl),
    org: text(u.nomeEstudio),
    logo: text(u.logoEstudio),
  }
}

async function save(provider: ProviderId, accessToken: string, refreshToken: string | null, profile: Profile) {
  await invoke('session_save', { provider, accessToken, refreshToken, profile })
  return { provider, profile }
}

export async function movelaFinish(data: unknown): Promise<LoginSession> {
  const d = record(data)
  const token = text(d.access_token)
  if (!isRecord(data) || token == null) throw new Error(NO_SESSION)
  return save('movela', token, text(d.refresh_token), movelaProfile(d))
}

export async function vornFinish(body: unknown): Promise<LoginSession> {
  const b = record(body)
  const token = text(b.token)
  if (!isRecord(body) || token == null) throw new Error(NO_SESSION)
  // No refresh token: the native store then deletes any left from an earlier login.
  return save('vorn', token, null, vornProfile(b.user))
}

export interface MeReply {
  status: number
  profile: Profile | null
}

async function post(provider: ProviderId, path: string, body: unknown, fallback: string): Promise<Record<string, unknown>> {
  const r = await call(provider, 'POST', path, body)
  if (!ok(r)) fail(r, fallback)
  return record(r.body)
}

export const movelaClient = Object.freeze({
  async login(user: string, password: string): Promise<{ twofa: string } | { session: LoginSession }> {
    const b = await post('movela', '/api/membership/auth/login', { username: user, password }, 'Não foi possível entrar.')
    if (b.requires_2fa === true) {
      // Without its token the second step could never be sent: not a login, and not a finished one.
      const token = text(b.temp_token)
      if (token == null) throw new Error(UNEXPECTED_REPLY)
      return { twofa: token }
    }
    return { session: await movelaFinish(b.data) }
  },
  async verify2fa(token: unknown, code: string): Promise<LoginSession> {
    const b = await post('movela', '/api/membership/auth/2fa/login',
      { temp_token: token, token: code, remember_me: true }, 'Código inválido.')
    return movelaFinish(b.data)
  },
  async requestCode(identifier: string, channel?: string | null): Promise<Record<string, unknown>> {
    const body: Record<string, unknown> = { identifier }
    if (channel != null) body.channel = channel
    return post('movela', '/api/membership/auth/request-code', body, 'Não foi possível enviar o código.')
  },
  async verifyCode(email: string, code: string): Promise<LoginSession> {
    const b = await post('movela', '/api/membership/auth/verify-code',
      { email, code, remember_me: true }, 'Código inválido ou expirado.')
    return movelaFinish(b.data)
  },
  async qrGenerate(): Promise<Record<string, unknown>> {
    const fallback = 'Não foi possível gerar o QR Code.'
    const r = await call('movela', 'POST', '/api/membership/qr-login/generate', {})
    const data = record(record(r.body).data)
    if (!ok(r) || data.code == null || data.code === '') fail(r, fallback)
    return data
  },
  async qrStatus(code: string): Promise<Record<string, unknown>> {
    const r = await call('movela', 'GET', '/api/membership/qr-login/status/' + encodeURIComponent(code))
    if (r.status === 404) return { status: 'not_found' }
    if (!ok(r)) fail(r, 'Falha ao consultar o QR Code.')
    return record(r.body)
  },
  qrFinish(data: unknown): Promise<LoginSession> {
    return movelaFinish(data)
  },
  async forgot(email: string): Promise<string> {
    const b = await post('movela', '/api/membership/auth/forgot-password', { email }, 'Não foi possível enviar o e-mail.')
    return text(b.message) ?? 'Se o e-mail existir, você vai receber as instruções para redefinir a senha.'
  },
  async me(): Promise<MeReply> {
    const r = await call('movela', 'GET', '/api/membership/auth/me', null, true)
    const data = record(record(r.body).data)
    const profile = ok(r) && isRecord(data.user) ? movelaProfile({ user: data.user, tenant: data.tenant }) : null
    return { status: r.status, profile }
  },
})

export const vornClient = Object.freeze({
  async login(user: string, password: string): Promise<{ session: LoginSession }> {
    const b = await post('vorn', '/api/quillarix/auth/login', { user, password }, 'Usuário ou senha inválidos.')
    return { session: await vornFinish(b) }
  },
  async requestCode(user: string): Promise<Record<string, unknown>> {
    return post('vorn', '/api/auth/code/request', { user }, 'Não foi possível enviar o código.')
  },
  async verifyCode(challenge: unknown, code: string): Promise<LoginSession> {
    return vornFinish(await post('vorn', '/api/quillarix/auth/code/verify', { challenge, code }, 'Código inválido ou expirado.'))
  },
  async forgot(user: string): Promise<string> {
    await post('vorn', '/api/auth/recover', { user }, 'Não foi possível enviar o e-mail.')
    return 'Se a conta existir, você vai receber um e-mail com o link para redefinir a senha.'
  },
  async me(): Promise<MeReply> {
    const r = await call('vorn', 'GET', '/api/quillarix/auth/me', null, true)
    const user = record(r.body).user
    return { status: r.status, profile: ok(r) && isRecord(user) ? vornProfile(user) : null }
  },
})

export function client(provider: string): typeof movelaClient | typeof vornClient {
  return provider === 'movela' ? movelaClient : vornClient
}

/** The stored session checked once against its provider, or null; never raises. */
export async function restoreSession(): Promise<LoginSession | null> {
  let stored: unknown
  try {
    stored = await invoke('session_load')
  } catch {
    return null
  }
  if (!isRecord(stored) || typeof stored.provider !== 'string') return null
  const provider = stored.provider
  const profile = stored.profile as Profile
  let me: MeReply
  try {
    me = await client(provider).me()
  } catch {
    return { provider, profile, offline: true }
  }
  if (me.status === 401 || me.status === 403) {
    await logout()
    return null
  }
  const merged = me.profile ? { ...record(profile), ...me.profile } as Profile : profile
  return { provider, profile: merged, offline: false }
}

/** Forgets the stored session; never raises. */
export async function logout(): Promise<void> {
  try {
    await invoke('session_clear')
  } catch {
    // Nothing stored to forget, or a store that cannot be reached: sign-out goes on.
  }
}

export const auth = Object.freeze({ PROVIDERS, client, logout, movelaClient, vornClient, restoreSession })
export default auth
