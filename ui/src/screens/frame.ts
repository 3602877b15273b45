// What the app root and the top bar compute: initials, provider labels, which
// folder a drop opens, the start sequence and the drop handling.

/** The account button's letters: the first of the first word and of the last word. */
export function initials(name: unknown, userName: unknown): string {
  const pick = (v: unknown) => (typeof v === 'string' && v !== '' ? v : '')
  const parts = (pick(name) || pick(userName) || 'P').trim().split(/\s+/)
  const first = [...parts[0]][0] ?? 'P'
  const last = parts.length > 1 ? [...parts[parts.length - 1]][0] ?? '' : ''
  return (first + last).toUpperCase()
}

const PROVIDER_LABELS: Record<string, string> = { movela: 'Movela', vorn: 'vorn' }

/** The account menu's provider line: the label, then " · " and the organisation when there is one. */
export function providerLine(provider: unknown, org: unknown): string {
  const label = typeof provider === 'string' && Object.hasOwn(PROVIDER_LABELS, provider) ? PROVIDER_LABELS[provider] : ''
  return typeof org === 'string' && org !== '' ? `${label} · ${org}` : label
}

/** The avatar address when it may be loaded: only https, the page's one outside picture. */
export function avatarUrl(v: unknown): string | null {
  if (typeof v !== 'string') return null
  try {
    return new URL(v).protocol === 'https:' ? v : null
  } catch {
    return null
  }
}

/** The folder a dropped path opens: a file's folder, else the path itself. */
export function dropFolder(path: string): string {
  if (!/\.[A-Za-z0-9]{2,5}$/.test(path)) return path
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return cut < 0 ? path : path.slice(0, cut)
}

/** The first dropped path of a drop event's payload, if any. */
export function firstDroppedPath(payload: unknown): string | null {
  const paths = (payload as { paths?: unknown } | null | undefined)?.paths
  if (!Array.isArray(paths) || paths.length === 0) return null
  return typeof paths[0] === 'string' ? paths[0] : null
}

export interface StartDeps {
  startupFolder(): Promise<string | null | undefined>
  openFolder(path: string): Promise<void>
  startupView(): Promise<string | null | undefined>
  /** Sets `view` to the name unchanged and closes any dialog. */
  showView(view: string): void
  loadModels(): Promise<unknown>
  /** Timer for the model warm-up; the page's own setTimeout. */
  later(fn: () => void, ms: number): void
}

export const MODEL_WARMUP_MS = 800

/** The start-up folder and view, then the face models warmed shortly after. */
export async function startSequence(d: StartDeps): Promise<void> {
  const folder = await d.startupFolder().catch(() => null)
  if (folder) {
    await d.openFolder(folder).catch(() => undefined)
    const view = await d.startupView().catch(() => null)
    if (view) d.showView(view)
  }
  d.later(() => { d.loadModels().catch(() => undefined) }, MODEL_WARMUP_MS)
}

/** Runs the start sequence at most once. */
export function onceGuard(run: () => Promise<void>): () => Promise<void> {
  let started = false
  return async () => {
    if (started) return
    started = true
    await run()
  }
}

export type DropEvent = 'enter' | 'over' | 'leave' | 'drop'

export interface DropDeps {
  hasSession(): boolean
  setZone(shown: boolean): void
  openFolder(path: string): void
}

/** One drag-and-drop event of the shell. */
export function handleDrop(kind: DropEvent, payload: unknown, d: DropDeps): void {
  if (!d.hasSession()) return
  if (kind === 'enter' || kind === 'over') { d.setZone(true); return }
  d.setZone(false)
  if (kind !== 'drop') return
  const path = firstDroppedPath(payload)
  if (path != null) d.openFolder(dropFolder(path))
}

/** The search field's key hint. */
export function searchHint(userAgent: string): string {
  return userAgent.includes('Mac') ? '⌘K' : 'Ctrl K'
}
