// The login screen's logic: the steps, the forms' checks, the code and QR
// flows, and the mosaic's layout. The view only draws this state and forwards
// the user's input; the provider clients and the timers are passed in.
import { reactive } from 'vue'
import type { StorageLike } from '../util/storage'
import { errorText } from '../util/error'

export type ProviderId = 'movela' | 'vorn'
export type Method = 'password' | 'code' | 'qr'
export type Step = 'form' | 'twofa' | 'channel' | 'code' | 'forgot' | 'forgot-sent'
export type QrStatus = 'idle' | 'loading' | 'pending' | 'scanned' | 'expired' | 'denied' | 'error' | (string & {})

export const PROVIDER_KEY = 'quillarix:login:provider'
export const USER_KEY = 'quillarix:login:user:'
export const QR_PREFIX = 'MVQR1:'
export const QR_TICK_MS = 1000
export const QR_POLL_MS = 2000
export const QR_DEFAULT_SECONDS = 120

export interface ProviderEntry {
  readonly methods: readonly string[]
  readonly codeLength: number
}

/** The provider clients as this screen uses them (the login module's clients fit). */
export interface MovelaLike {
  login(user: string, password: string): Promise<{ twofa?: unknown; session?: unknown }>
  verify2fa(token: string, code: string): Promise<unknown>
  requestCode(identifier: string, channel?: string): Promise<unknown>
  verifyCode(email: string, code: string): Promise<unknown>
  qrGenerate(): Promise<unknown>
  qrStatus(code: string): Promise<unknown>
  qrFinish(data: unknown): Promise<unknown>
  forgot(email: string): Promise<string>
}
export interface VornLike {
  login(user: string, password: string): Promise<{ session?: unknown }>
  requestCode(user: string): Promise<unknown>
  verifyCode(challenge: string, code: string): Promise<unknown>
  forgot(user: string): Promise<string>
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(id: unknown): void
  setInterval(fn: () => void, ms: number): unknown
  clearInterval(id: unknown): void
}

export interface LoginDeps {
  providers: Readonly<Record<string, ProviderEntry>>
  movela: MovelaLike
  vorn: VornLike
  storage: StorageLike | undefined
  /** The QR image (a data URL) for a text. */
  qrImage(text: string): Promise<string>
  /** A login has finished with this session record. */
  done(session: unknown): void
  focus?(field: 'user' | 'password' | 'code' | 'twofa'): void
  timers?: Timers
}

export interface Channel {
  type: string
  maskedTarget: string
}

export interface LoginState {
  provider: ProviderId
  method: Method
  step: Step
  busy: boolean
  error: string
  info: string
  showPassword: boolean
  user: string
  password: string
  code: string
  twofa: string
  tempToken: string
  email: string
  challenge: string
  hint: string
  channels: Channel[]
  qr: { image: string; status: QrStatus; seconds: number }
}

export const QR_TEXTS: Readonly<Record<string, string>> = {
  loading: 'Gerando código…',
  pending: 'Abra o app Movela no celular e aponte a câmera para o código.',
  scanned: 'Código lido. Confirme o acesso no celular.',
  expired: 'O código expirou.',
  denied: 'O acesso foi recusado no celular.',
  error: 'Não foi possível gerar o código.',
}

export function qrText(status: string): string {
  return Object.hasOwn(QR_TEXTS, status) ? QR_TEXTS[status] : ''
}

/** "expira em 1:05" */
export function countdownText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  return `expira em ${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

export function identityLabel(provider: string): string {
  return provider === 'movela' ? 'E-mail ou usuário' : 'Usuário ou e-mail'
}

const CHANNEL_WORDS: Record<string, string> = { email: 'e-mail', sms: 'SMS', whatsapp: 'WhatsApp' }
const CHANNEL_NAMES: Record<string, string> = { email: 'E-mail', sms: 'SMS', whatsapp: 'WhatsApp' }

/** The channel as the info line writes it. */
export function channelWord(type: unknown): string {
  return typeof type === 'string' && Object.hasOwn(CHANNEL_WORDS, type) ? CHANNEL_WORDS[type] : 'e-mail'
}

/** The channel button's name. */
export function channelName(type: string): string {
  return Object.hasOwn(CHANNEL_NAMES, type) ? CHANNEL_NAMES[type] : type
}

export const digitsOf = (v: string): string => v.replace(/\D/g, '')

/** A reply member as text; anything else counts as missing. */
function text(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : ''
}

function member(body: unknown, key: string): unknown {
  return body != null && typeof body === 'object' ? (body as Record<string, unknown>)[key] : undefined
}

function readKey(storage: StorageLike | undefined, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null
  } catch {
    return null
  }
}

function writeKey(storage: StorageLike | undefined, key: string, value: string): void {
  try {
    storage?.setItem(key, value)
  } catch {
    // The remembered name is a convenience only.
  }
}

class Refusal extends Error {}
const refuse = (message: string): never => { throw new Refusal(message) }

export interface Login {
  state: LoginState
  setProvider(id: ProviderId): void
  setMethod(m: Method): void
  back(): void
  forgotPassword(): void
  submitPassword(): Promise<void>
  submitTwofa(): Promise<void>
  requestCode(channel?: string): Promise<void>
  verifyCode(): Promise<void>
  submitForgot(): Promise<void>
  startQr(): Promise<void>
  /** The code field changed: keep its digits and submit when complete. */
  inputCode(v: string): void
  /** The two-factor field changed: keep at most six digits and submit when complete. */
  inputTwofa(v: string): void
  entry(): ProviderEntry
  dispose(): void
}

export function createLogin(deps: LoginDeps): Login {
  const timers: Timers = deps.timers ?? {
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  }
  const stored = readKey(deps.storage, PROVIDER_KEY)
  const provider: ProviderId = stored === 'vorn' || stored === 'movela' ? stored : 'movela'
  const rememberedUser = (id: string) => readKey(deps.storage, USER_KEY + id) ?? ''

  const state = reactive<LoginState>({
    provider,
    method: 'password',
    step: 'form',
    busy: false,
    error: '',
    info: '',
    showPassword: false,
    user: rememberedUser(provider),
    password: '',
    code: '',
    twofa: '',
    tempToken: '',
    email: '',
    challenge: '',
    hint: '',
    channels: [],
    qr: { image: '', status: 'idle', seconds: 0 },
  })

  // QR: the code held, the two timers, and a generation number that makes
  // answers for an earlier code or a stopped run land nowhere.
  let qrCode: string | null = null
  let qrRun = 0
  let tick: unknown = null
  let pollTimer: unknown = null
  let running = false
  let gone = false

  const entry = () => deps.providers[state.provider] ?? { methods: ['password'], codeLength: 6 }
  const focus = (f: 'user' | 'password' | 'code' | 'twofa') => deps.focus?.(f)

  function stopQr(): void {
    running = false
    if (tick != null) timers.clearInterval(tick)
    if (pollTimer != null) timers.clearTimeout(pollTimer)
    tick = pollTimer = null
  }

  function forgetQr(): void {
    stopQr()
    qrCode = null
    qrRun++
  }

  async function run(op: () => Promise<void>): Promise<void> {
    state.error = ''
    state.busy = true
    try {
      await op()
    } catch (e) {
      state.error = errorText(e)
    } finally {
      state.busy = false
    }
  }

  function finish(session: unknown): void {
    if (gone) return
    writeKey(deps.storage, USER_KEY + state.provider, state.user.trim())
    forgetQr()
    deps.done(session)
  }

  function reset(): void {
    state.step = 'form'
    state.error = ''
    state.info = ''
    state.password = ''
    state.code = ''
    state.twofa = ''
    forgetQr()
    state.qr.status = 'idle'
    state.qr.image = ''
    state.qr.seconds = 0
    if (state.method === 'qr') void startQr()
  }

  // A press on the tab already chosen changes nothing: no reset, no new QR code.
  function setProvider(id: ProviderId): void {
    if (id === state.provider) return
    writeKey(deps.storage, PROVIDER_KEY, id)
    state.provider = id
    state.user = rememberedUser(id)
    if (!entry().methods.includes(state.method)) state.method = 'password'
    reset()
  }

  function setMethod(m: Method): void {
    if (m === state.method) return
    state.method = m
    reset()
  }

  const submitPassword = () => run(async () => {
    const user = state.user.trim()
    if (!user || !state.password) refuse('Preencha usuário e senha.')
    if (state.provider === 'movela') {
      const r = await deps.movela.login(user, state.password)
      if (r.twofa) {
        state.tempToken = text(r.twofa)
        state.step = 'twofa'
        focus('twofa')
        return
      }
      finish(r.session)
    } else {
      const r = await deps.vorn.login(user, state.password)
      finish(r.session)
    }
  })

  const submitTwofa = () => run(async () => {
    const code = state.twofa
    if (!/^\d{6}$/.test(code)) refuse('O código tem 6 dígitos.')
    finish(await deps.movela.verify2fa(state.tempToken, code))
  })

  const requestCode = (channel?: string) => run(async () => {
    const user = state.user.trim()
    if (!user) refuse(`Informe ${identityLabel(state.provider).toLowerCase()}.`)
    if (state.provider === 'movela') {
      const body = await deps.movela.requestCode(user, channel)
      if (member(body, 'needsChannelSelection') === true) {
        const options = member(body, 'options')
        state.channels = (Array.isArray(options) ? options : []).map((o) => ({
          type: text(member(o, 'type')), maskedTarget: text(member(o, 'maskedTarget')),
        }))
        state.step = 'channel'
        return
      }
      state.email = text(member(body, 'email')) || user
      const masked = text(member(body, 'maskedTarget'))
      state.info = masked
        ? `Enviamos o código por ${channelWord(member(body, 'channel'))} para ${masked}.`
        : text(member(body, 'message')) || 'Código enviado.'
    } else {
      const body = await deps.vorn.requestCode(user)
      state.challenge = text(member(body, 'challenge'))
      state.hint = text(member(body, 'hint'))
      state.info = state.hint
        ? `Enviamos o código para ${state.hint}.`
        : 'Se a conta existir, enviamos um código para o e-mail cadastrado.'
    }
    state.code = ''
    state.step = 'code'
    focus('code')
  })

  const verifyCode = () => run(async () => {
    const code = digitsOf(state.code)
    const length = entry().codeLength
    if (code.length !== length) refuse(`O código tem ${length} dígitos.`)
    if (state.provider === 'movela') {
      finish(await deps.movela.verifyCode(state.email, code))
    } else {
      if (!state.challenge) refuse('Não encontramos essa conta. Confira o usuário e peça um novo código.')
      finish(await deps.vorn.verifyCode(state.challenge, code))
    }
  })

  const submitForgot = () => run(async () => {
    const user = state.user.trim()
    const movela = state.provider === 'movela'
    if (!user) refuse(movela ? 'Informe o e-mail da conta.' : 'Informe o usuário ou e-mail.')
    state.info = await (movela ? deps.movela.forgot(user) : deps.vorn.forgot(user))
    state.step = 'forgot-sent'
  })

  function schedulePoll(runId: number): void {
    if (!running || runId !== qrRun) return
    pollTimer = timers.setTimeout(() => { pollTimer = null; void poll(runId) }, QR_POLL_MS)
  }

  async function poll(runId: number): Promise<void> {
    const code = qrCode
    if (code == null || !running || runId !== qrRun) return
    let reply: unknown
    try {
      reply = await deps.movela.qrStatus(code)
    } catch {
      schedulePoll(runId)
      return
    }
    // An answer for a code no longer held, or after the timers stopped, is dropped.
    if (runId !== qrRun || qrCode !== code || !running) return
    const status = text(member(reply, 'status'))
    const data = member(reply, 'data')
    if (status === 'approved' && data != null) {
      forgetQr()
      try {
        finish(await deps.movela.qrFinish(data))
      } catch {
        // The shown status stays.
      }
      return
    }
    if (status === 'denied') { state.qr.status = 'denied'; stopQr(); return }
    if (status === 'expired' || status === 'consumed' || status === 'not_found') {
      state.qr.status = 'expired'
      stopQr()
      return
    }
    state.qr.status = status
    schedulePoll(runId)
  }

  async function startQr(): Promise<void> {
    forgetQr()
    const runId = qrRun
    // "Gerar outro" after a failed generation: its error belongs to the old code.
    state.error = ''
    state.qr.status = 'loading'
    state.qr.image = ''
    try {
      const data = await deps.movela.qrGenerate()
      if (runId !== qrRun) return
      const code = text(member(data, 'code'))
      qrCode = code
      const image = await deps.qrImage(QR_PREFIX + code)
      if (runId !== qrRun) return
      state.qr.image = image
      state.qr.status = 'pending'
      state.qr.seconds = Number(member(data, 'expires_in')) || QR_DEFAULT_SECONDS
      running = true
      tick = timers.setInterval(() => {
        state.qr.seconds -= 1
        if (state.qr.seconds <= 0) {
          state.qr.status = 'expired'
          stopQr()
        }
      }, QR_TICK_MS)
      schedulePoll(runId)
    } catch (e) {
      if (runId !== qrRun) return
      state.qr.status = 'error'
      state.error = errorText(e)
    }
  }

  function inputCode(v: string): void {
    const digits = digitsOf(v)
    const changed = digits !== state.code
    state.code = digits
    if (changed && state.step === 'code' && digits.length === entry().codeLength && !state.busy) void verifyCode()
  }

  function inputTwofa(v: string): void {
    const digits = digitsOf(v).slice(0, 6)
    const changed = digits !== state.twofa
    state.twofa = digits
    if (changed && state.step === 'twofa' && digits.length === 6 && !state.busy) void submitTwofa()
  }

  return {
    state,
    setProvider,
    setMethod,
    back: reset,
    forgotPassword() {
      state.error = ''
      state.step = 'forgot'
    },
    submitPassword,
    submitTwofa,
    requestCode,
    verifyCode,
    submitForgot,
    startQr,
    inputCode,
    inputTwofa,
    entry,
    dispose() {
      gone = true
      forgetQr()
    },
  }
}

// The mosaic behind the card.

export const MOSAIC_COLUMNS = 8
export const MOSAIC_PER_COLUMN = 7
export const LOGIN_PHOTOS = 28

export type Badge = { kind: 'pick' } | { kind: 'highlight' } | { kind: 'stack'; count: number } | null

export interface Tile {
  /** The photograph's number, 1 to 28. */
  photo: number
  badge: Badge
}

/** Column c's tiles: its seven photographs twice over, so the scroll loops. */
export function mosaicColumn(c: number): Tile[] {
  const tiles: Tile[] = []
  for (let i = 0; i < 2 * MOSAIC_PER_COLUMN; i++) {
    const r = i % MOSAIC_PER_COLUMN
    let badge: Badge = null
    if ((c + r) % 5 === 0) badge = { kind: 'pick' }
    else if ((3 * c + r) % 7 === 2) badge = { kind: 'highlight' }
    else if ((c + 2 * r) % 9 === 4) badge = { kind: 'stack', count: 2 + (i % 3) }
    tiles.push({ photo: ((5 * c + 3 * r) % LOGIN_PHOTOS) + 1, badge })
  }
  return tiles
}

/** Seconds per scroll cycle of column c. */
export function columnSeconds(c: number): number {
  return 70 + ((17 * c) % 40)
}
