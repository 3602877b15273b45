// Shared set-up of the edit panel page tests: a small shoot whose faces carry their 68 points (so a
// retouch mask is drawn without the face models), a stand-in native side answering the automatic
// edit, the presets, the masks and the edited thumbnails, and screenshots under build/page-shots/editing/.
import { copyFileSync, existsSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { SHOTS } from './harness/browser.mjs'
import { fixture, startAlbums } from './albums-setup.mjs'

export { skip, texts } from './albums-setup.mjs'

/** 68 points laid out like a face inside its box, as the detector gives them (fractions of the photo). */
export function landmarksOf({ x, y, w, h }) {
  const pts = []
  const at = (fx, fy) => pts.push(x + fx * w, y + fy * h)
  for (let i = 0; i <= 16; i++) { const a = Math.PI * (i / 16); at(0.5 - 0.48 * Math.cos(a), 0.35 + 0.6 * Math.sin(a)) }
  for (let i = 0; i < 5; i++) at(0.15 + i * 0.07, 0.27 - (i === 2 ? 0.03 : 0))
  for (let i = 0; i < 5; i++) at(0.57 + i * 0.07, 0.27 - (i === 2 ? 0.03 : 0))
  for (let i = 0; i < 4; i++) at(0.5, 0.36 + i * 0.07)
  for (let i = 0; i < 5; i++) at(0.4 + i * 0.05, 0.62)
  const eye = (cx) => { for (let i = 0; i < 6; i++) { const a = (Math.PI * 2 * i) / 6; at(cx + 0.08 * Math.cos(a), 0.4 + 0.03 * Math.sin(a)) } }
  eye(0.3)
  eye(0.7)
  for (let i = 0; i < 12; i++) { const a = (Math.PI * 2 * i) / 12; at(0.5 + 0.17 * Math.cos(a), 0.78 + 0.06 * Math.sin(a)) }
  for (let i = 0; i < 8; i++) { const a = (Math.PI * 2 * i) / 8; at(0.5 + 0.11 * Math.cos(a), 0.78 + 0.025 * Math.sin(a)) }
  return pts
}

// The shoot's single photos (no duplicates among them), in capture order.
export const IDS = ['IMG_0001', 'IMG_0002', 'IMG_0003', 'IMG_0004', 'IMG_0005', 'IMG_0006', 'IMG_0007', 'IMG_0008']

/** The album "ed": the chosen photos of the shoot, faces given their points, `over` per id. */
export function editAlbum(ids = IDS, over = {}) {
  const shoot = fixture('shoot')
  const photos = ids.map((id) => {
    const p = shoot.photos.find((q) => q.id === id)
    const faces = (p.faces ?? []).map((f) => ({ ...f, landmarks: landmarksOf(f) }))
    return { ...p, faces, ...(over[id] ?? {}) }
  })
  return { ...shoot, id: 'ed', name: 'Ensaio Edição', path: '/fotos/ed', photoCount: photos.length, photos }
}

/** A complete edit as the native automatic edit answers it. */
export const autoAnswer = (over = {}) => ({
  exposure: 0.2, contrast: 8, highlights: -12, shadows: 10, whites: 4, blacks: -3, temp: 2, tint: 0,
  vibrance: 0, saturation: 0, clarity: 0, vignette: 0, grayscale: false, skin: 0, eyeBags: 0, teeth: 0, eyes: 0,
  angle: 0, aspect: null, auto: true, preset: null, ...over,
})

export const SUITE = 'editing'

export async function startEditing({ album = editAlbum() } = {}) {
  const t = await startAlbums({ albums: [album] })
  const { native, page } = t
  // The stored presets and the masks live in the stand-in, as the native side keeps them.
  native.presets = []
  native.handlers.list_presets = () => native.presets
  native.handlers.save_presets = ({ presets }) => { native.presets = presets; return null }
  native.handlers.save_mask = ({ id, photoId }) => {
    const p = native.albums.get(id)?.photos.find((q) => q.id === photoId)
    if (p) p.mask = `masks/${photoId}.png`
    return { mask: `masks/${photoId}.png`, editedThumb: null }
  }
  native.handlers.auto_edit = ({ photoIds }) => Object.fromEntries(photoIds.map((id) => [id, autoAnswer()]))
  // An edited photo gets an edited thumbnail: a copy of its thumbnail stands in for the rendered one.
  const update = native.handlers.update_photos
  native.handlers.update_photos = (args, n) => {
    const a = n.albums.get(args.id)
    for (const patch of args.patches) {
      const p = a?.photos.find((q) => q.id === patch.id)
      if (!p || !('edit' in patch) || !p.thumb) continue
      const edited = p.thumb.replace(/\.jpg$/, '_e.jpg')
      if (patch.edit && !existsSync(edited)) copyFileSync(p.thumb, edited)
      p.editedThumb = patch.edit ? edited : null
    }
    return update(args, n)
  }
  await t.openAlbum('Ensaio Edição')
  await page.waitForFunction(() => !window.__qxTest.store.state.analysis.running)
  const shotsDir = join(SHOTS, SUITE)
  mkdirSync(shotsDir, { recursive: true })
  return {
    ...t,
    /** The store's value of `fn`, run in the page. */
    read: (fn, arg) => page.evaluate(fn, arg),
    edit: (id) => page.evaluate((id) => window.__qxTest.store.photoById.value.get(id)?.edit ?? null, id),
    /** Opens the editor with `id` active, as a person does: a click on its card, then D. */
    async openEditor(id) {
      await page.keyboard.press('g')
      await page.locator(`.card[data-id="${id}"] .frame`).click()
      await page.keyboard.press('d')
      await page.waitForSelector('.edit-panel')
    },
    /** A screenshot of one element (its top `height` pixels when given), or of the page. */
    async shot(name, selector = null, height = 0) {
      const path = join(shotsDir, name + '.png')
      if (!selector) return page.screenshot({ path })
      const el = page.locator(selector).first()
      if (!height) return el.screenshot({ path })
      const box = await el.boundingBox()
      return page.screenshot({ path, clip: { x: box.x, y: box.y, width: box.width, height: Math.min(height, box.height) } })
    },
    notices: () => page.$$eval('.notices .notice-text', (els) => els.map((e) => e.textContent)),
  }
}
