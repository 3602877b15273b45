import type { ExportMark } from '../types'
import type { PhotoVerdict } from './classify'

/**
 * The final decision per exported photo, as the export request carries it.
 * Only these four fields leave the page: no score, face or descriptor.
 */
export function exportMarks(ids: readonly string[], byId: ReadonlyMap<string, PhotoVerdict>): ExportMark[] {
  return ids.map((id) => {
    const v = byId.get(id)
    return {
      id,
      rating: v?.rating || 0,
      pick: v?.pick === -1 ? -1 : v?.selected ? 1 : 0,
      color: v?.color || null,
    }
  })
}
