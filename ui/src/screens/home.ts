// What the album list shows for each album, apart from the screen.
import type { AlbumSummary } from '../types'
import { formatDuration } from '../native/client'

/** The album list's date: two-digit day, abbreviated month, full year, in Brazilian Portuguese. */
export const albumDateFormat = new Intl.DateTimeFormat('pt-BR', { day: '2-digit', month: 'short', year: 'numeric' })

export function albumInfo(a: Pick<AlbumSummary, 'photoCount' | 'updatedAt' | 'analysisMs'>): string {
  const base = `${a.photoCount ?? 0} fotos · ${albumDateFormat.format(new Date(a.updatedAt ?? 0))}`
  return (a.analysisMs ?? 0) > 0 ? base + ' · IA em ' + formatDuration(a.analysisMs) : base
}

export function analysed(a: Pick<AlbumSummary, 'analyzedAt'>): boolean {
  return a.analyzedAt != null && a.analyzedAt !== 0
}

/** The name to send when a rename ends, or null when nothing is to be sent. */
export function renameTo(current: string, typed: string): string | null {
  const t = typed.trim()
  return t === '' || t === current ? null : t
}

export function removalNotice(name: string): string {
  return `"${name}" saiu da lista. As fotos originais continuam na pasta.`
}

export const PICK_FOLDER_TITLE = 'Escolha a pasta do ensaio'
