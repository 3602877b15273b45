import type { Album, AlbumSummary, Edit, Preset } from '../types'
import { PACKED_ALBUM_TYPE, albumOf } from './album-form'

// The page's thin client over the shell's bridge: commands are POSTs to /__ipc/<name> on our own
// origin, events arrive through window.__qx.emit. No caching, retries or translation here.

export interface NativeEvent<T = unknown> {
  payload: T
}
type Handler = (event: NativeEvent<any>) => void

// Bodies go out as bytes, never as a Blob: WebKitGTK crashes reading a Blob request body.
export function encodeBody(args: unknown): Uint8Array<ArrayBuffer> {
  return new TextEncoder().encode(JSON.stringify(args ?? {}))
}

export interface SentCommand {
  name: string
  args: Record<string, unknown>
}

let sent: SentCommand[] | null = null

/** Starts keeping every command sent with its arguments, for the test surface; returns the log. */
export function recordCommands(): SentCommand[] {
  return (sent ??= [])
}

/** `accept`: a form of the answer the page can read besides JSON (the packed album). */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, accept?: string): Promise<T> {
  sent?.push({ name: cmd, args })
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  if (accept) headers.Accept = accept
  const r = await fetch('/__ipc/' + encodeURIComponent(cmd), { method: 'POST', body: encodeBody(args), headers })
  if (r.ok && r.headers.get('X-QX-Reply') === 'bytes') return new Uint8Array(await r.arrayBuffer()) as T
  const text = await r.text()
  // The caller receives the native text itself.
  if (!r.ok) throw text
  return JSON.parse(text) as T
}

const handlers = new Map<string, Set<Handler>>()

function emit(name: string, payload: unknown): void {
  for (const h of [...(handlers.get(name) ?? [])]) {
    try {
      h({ payload })
    } catch (e) {
      console.error(e)
    }
  }
}

declare global {
  interface Window {
    __qx?: { emit: (name: string, payload: unknown) => void }
  }
}
if (typeof window !== 'undefined') window.__qx = { emit }

// Listening is page-local: the native side sends every event and keeps no listen state.
export async function on<T = unknown>(name: string, handler: (event: NativeEvent<T>) => void): Promise<() => void> {
  let set = handlers.get(name)
  if (!set) handlers.set(name, (set = new Set()))
  const h = handler as Handler
  set.add(h)
  return () => {
    handlers.get(name)?.delete(h)
  }
}

/**
 * The address of a cached file. A re-analysis rewrites pictures under the same names, and the view
 * keeps showing what it decoded for an address, so `version` (the album's `analyzedAt`) goes in as
 * a query the shell does not read.
 */
export function fileSrc(path: string | null | undefined, version?: number | null): string {
  if (!path) return ''
  const address = '/__file/' + encodeURIComponent(path)
  return version ? address + '?v=' + version : address
}

/**
 * A cached image as the view itself decodes it from its file address, the way the screens show it:
 * no bytes cross the bridge, and an address a screen already shows is decoded once for both.
 */
export async function loadImage(path: string, version?: number | null): Promise<HTMLImageElement> {
  const img = new Image()
  // Asked for while a screen may be loading dozens of thumbnails: this one goes first.
  img.fetchPriority = 'high'
  img.src = fileSrc(path, version)
  await img.decode()
  return img
}

export async function loadBitmap(path: string): Promise<ImageBitmap> {
  const bytes = await api.readCached(path)
  return createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }))
}

export function formatDuration(ms: number | null | undefined): string {
  if (!ms) return '—'
  const s = Math.round(ms / 1000)
  if (s < 60) return `${s} s`
  return `${Math.floor(s / 60)} min ${String(s % 60).padStart(2, '0')} s`
}

// Album answers cross the bridge packed: most of a large album is face numbers.
const albumCall = async (cmd: string, args: Record<string, unknown>): Promise<Album> =>
  albumOf(await invoke<Album | Uint8Array>(cmd, args, PACKED_ALBUM_TYPE))

export const api = {
  listAlbums: () => invoke<AlbumSummary[]>('list_albums'),
  openFolder: (path: string) => albumCall('open_folder', { path }),
  getAlbum: (id: string) => albumCall('get_album', { id }),
  renameAlbum: (id: string, name: string) => invoke<null>('rename_album', { id, name }),
  removeAlbum: (id: string) => invoke<null>('remove_album', { id }),
  setCull: (id: string, cull: unknown) => invoke<null>('set_cull', { id, cull }),
  updatePhotos: (id: string, patches: unknown[]) => invoke<Record<string, string | null>>('update_photos', { id, patches }),
  analyzeAlbum: (id: string, force = false) => albumCall('analyze_album', { id, force }),
  addAnalysisTime: (id: string, ms: number) => invoke<null>('add_analysis_time', { id, ms: Math.round(ms) }),
  exportAlbum: (id: string, options: unknown) => invoke('export_album', { id, options }),
  readCached: (path: string) => invoke<Uint8Array<ArrayBuffer>>('read_cached', { path }),
  startupFolder: () => invoke<string | null>('startup_folder'),
  autoEdit: (id: string, photoIds: string[]) => invoke<Record<string, Edit>>('auto_edit', { id, photoIds }),
  saveMask: (id: string, photoId: string, png: Uint8Array) =>
    invoke<{ mask: string; editedThumb: string | null } | null>('save_mask', { id, photoId, png: Array.from(png) }),
  listPresets: () => invoke<Preset[]>('list_presets'),
  savePresets: (presets: unknown[]) => invoke<null>('save_presets', { presets }),
  findApps: () => invoke('find_apps'),
  openInApp: (appPath: string, paths: string[]) => invoke<null>('open_in_app', { appPath, paths }),
}

// The shell's own operations that the page uses besides its commands.

/** The platform's folder picker; null when the user cancels it. */
export function pickFolder(title: string, defaultPath?: string | null): Promise<string | null> {
  return invoke<string | null>('platform.dialog.pickFolder', { title, defaultPath: defaultPath ?? null })
}

/** Shows a file or folder selected in the system's file manager. */
export function reveal(path: string): Promise<null> {
  return invoke<null>('platform.fileManager.reveal', { path })
}
