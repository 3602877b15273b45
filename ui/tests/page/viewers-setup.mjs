// Shared by the compare and loupe page tests: the shoot album with a few edits and faces of
// their own, portrait sizes that match the drawn thumbnails, and screenshots under editing/.
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { SHOTS } from './harness/browser.mjs'
import { fixture } from './albums-setup.mjs'

export { skip, startAlbums, texts } from './albums-setup.mjs'

export const ALBUM = 'Casamento Ana & Leo'

/** The shoot album, changed by `change(photosById)`; every photo as tall as its drawn thumbnail. */
export function shootWith(change = () => {}) {
  const doc = fixture('shoot')
  for (const p of doc.photos) { p.width = 4000; p.height = 5000 }
  change(Object.fromEntries(doc.photos.map((p) => [p.id, p])))
  return doc
}

export async function shot(page, name) {
  const file = join(SHOTS, 'editing', name + '.png')
  mkdirSync(join(SHOTS, 'editing'), { recursive: true })
  await page.screenshot({ path: file })
  return file
}

export const pickOf = (page, id) => page.evaluate((id) => window.__qxTest.store.photoById.value.get(id)?.user?.pick ?? null, id)

/** The centre of an element's box at fractions (fx, fy) of it. */
export async function pointIn(locator, fx = 0.5, fy = 0.5) {
  const b = await locator.boundingBox()
  return { x: b.x + b.width * fx, y: b.y + b.height * fy }
}
