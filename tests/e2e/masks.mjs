// The preview renderer and the retouch masks in the real window (WebKitGTK): the shared develop
// table through the real shader, a mask built from real landmarks and stored by the native side,
// and the preview against the native render of the same edit. Driven through the page's test
// surface until the editor places the renderer.
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { check, inPage, inWindow, journey, makeHome, root, shots } from './lib.mjs'

const UI = join(root, 'ui')
const DEMO = join(UI, 'node_modules', '@vladmandic', 'face-api', 'demo')
const IMAGING = process.env.QX_IMAGING ?? join(root, 'build', 'tools', 'qx-imaging', 'qx-imaging')

// The Chromium suite's helpers (they need ui's packages: esbuild, fast-png).
const shared = existsSync(join(UI, 'node_modules', 'fast-png')) ? await import('../../ui/tests/page/develop-shared.mjs') : null
const png = shared ? await import(join(UI, 'node_modules', 'fast-png', 'lib', 'index.js')) : null

/** `fn` (a self-contained page function of one argument) run in the window's page. */
const inPageFn = (d, fn, arg) => inPage(d, `return await (${fn.toString()})(args[0])`, arg)

function maskJourney(name, fn) {
  journey(name, async () => {
    if (!shared || !existsSync(join(DEMO, 'sample1.jpg'))) return console.log(`SKIP ${name} (ui/node_modules is missing; npm ci in ui/ brings it)`)
    const h = makeHome('qx-e2e-masks-')
    await inWindow(h, (d) => fn(h, d))
  })
}

/** A bottom-up RGBA draw (base64) as top-down rows. */
function topDown({ w, h, b64 }) {
  const rows = Buffer.from(b64, 'base64')
  const out = new Uint8Array(rows.length)
  for (let y = 0; y < h; y++) out.set(rows.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4)
  return out
}

const hasWebgl2 = (d) => d.executeScript("return !!document.createElement('canvas').getContext('webgl2')")

maskJourney('shader in the window', async (h, d) => {
  if (!(await hasWebgl2(d))) {
    // Without WebGL2 the renderer says so through its error event and shows nothing.
    const r = await inPage(d, `const m = t.develop.mount({ photo: { id: 'p', name: 'p', relPath: 'p', preview: '/none' } })
      for (const end = Date.now() + 30000; !m.events.errors.length && Date.now() < end;) await new Promise((res) => setTimeout(res, 50))
      const e = [...m.events.errors]; m.unmount(); return e`)
    check('without WebGL2 the renderer reports "WebGL2 indisponível"', JSON.stringify(r) === '["WebGL2 indisponível"]', JSON.stringify(r))
    return console.log('SKIP the shared table in the window (the view offers no WebGL2 here)')
  }
  const reference = await shared.loadReference()
  const got = await inPageFn(d, shared.drawTable, { cases: shared.CASES, ...shared.TABLE })
  const misses = shared.tableMisses(got, reference)
  check(`all ${shared.CASES.length} cases of the shared table through the real shader in WebKitGTK, within 1`,
    got.length === shared.CASES.length && misses.length === 0, misses.join('; '))

  // The component as the editor will place it: sample1 with a typical edit, split at the middle.
  const dir = join(h.cacheDir, 'shader')
  mkdirSync(dir, { recursive: true })
  copyFileSync(join(DEMO, 'sample1.jpg'), join(dir, 'sample1_p.jpg'))
  const shown = await inPage(d, `const m = t.develop.mount({ photo: { id: 'p', name: 'p', relPath: 'p', preview: args[0] },
      edit: { exposure: 0.3, contrast: 20, temp: 25, vibrance: 35, vignette: -30 }, split: 0.5 }, { w: 1200, h: 800 })
    for (const end = Date.now() + 60000; !m.events.ready && !m.events.errors.length && Date.now() < end;) await new Promise((r) => setTimeout(r, 50))
    await new Promise((r) => setTimeout(r, 500))
    return { ready: m.events.ready, errors: [...m.events.errors] }`, join(dir, 'sample1_p.jpg'))
  check('DevelopCanvas draws the preview in the window', shown.ready === 1 && shown.errors.length === 0, JSON.stringify(shown))
  // The window's snapshots leave out the GL layer, so the review image is the renderer's own buffer.
  const drawn = await inPageFn(d, shared.drawPreview, [join(dir, 'sample1_p.jpg'), { exposure: 0.3, contrast: 20, temp: 25, vibrance: 35, vignette: -30 }, null, 0])
  mkdirSync(shots, { recursive: true })
  writeFileSync(join(shots, 'masks-develop-edit.png'), png.encode({ width: drawn.w, height: drawn.h, data: topDown(drawn), channels: 4, depth: 8 }))
})

/** The decoded pixels of a JPEG or PNG file: {w, h, data (RGB)}. */
function pixels(path) {
  const ppm = execFileSync('djpeg', ['-pnm', path], { maxBuffer: 256 << 20 })
  const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.toString('latin1', 0, 40))
  return { w: Number(m[1]), h: Number(m[2]), data: ppm.subarray(m[0].length) }
}

const OPEN = `
  t.store.state.faceAnalysis = false
  const album = await t.actions.openFolder(args[0])
  if (!album) throw new Error('open failed: ' + JSON.stringify(t.store.state.toasts))
  while (t.store.state.analysis.running) await new Promise((r) => setTimeout(r, 20))
  return t.store.state.album`

maskJourney('mask round trip', async (h, d) => {
  const dir = join(h.home, 'Retratos')
  mkdirSync(dir)
  for (const n of [1, 2]) copyFileSync(join(DEMO, `sample${n}.jpg`), join(dir, `sample${n}.jpg`))
  const album = await inPage(d, OPEN, dir)
  const photo = album.photos.find((p) => p.name === 'sample1.jpg')
  check('sample1 has no faces yet', photo && photo.faces == null, JSON.stringify(photo?.faces))

  // Skin 60 stored first: the native side renders the edited thumbnail without a mask.
  const plain = await inPage(d, `const [id] = args
    const p = t.store.photoById.value.get(id)
    p.edit = { skin: 60 }
    t.session.markDirty(t.store, id, { edit: p.edit })
    await t.session.flushSaves(t.store)
    return t.store.state.album.photos.find((q) => q.id === id).editedThumb ?? null`, photo.id)
  const unmasked = h.albumDoc(album.id).photos.find((p) => p.id === photo.id).editedThumb
  check('the edit alone gives an edited thumbnail', !!unmasked && existsSync(unmasked), JSON.stringify({ plain, unmasked }))
  const kept = join(h.home, 'edited-before.jpg')
  copyFileSync(unmasked, kept)

  const r = await inPage(d, `const [id] = args
    t.commands.length = 0
    await t.mask.ensureMasks([id])
    const p = t.store.photoById.value.get(id)
    return { mask: p.mask ?? null, editedThumb: p.editedThumb ?? null, faces: p.faces,
      commands: t.commands.filter((c) => c.name !== 'read_cached').map((c) => ({ name: c.name,
        ids: c.name === 'update_photos' ? c.args.patches.map((q) => [q.id, Object.keys(q).sort()]) : [c.args.albumId ?? c.args.id, c.args.photoId] })) }`, photo.id)
  const names = r.commands.map((c) => c.name)
  const queued = r.commands.find((c) => c.name === 'update_photos')
  check('the landmarks are found and queued before save_mask', names.indexOf('update_photos') >= 0 &&
    names.indexOf('update_photos') < names.indexOf('save_mask') && JSON.stringify(queued.ids).includes(`["${photo.id}",["faces","id"]]`),
    JSON.stringify(r.commands))
  const doc = h.albumDoc(album.id).photos.find((p) => p.id === photo.id)
  check('the faces are stored with their landmarks', doc.faces?.length === 3 && doc.faces.every((f) => f.landmarks.length === 136),
    JSON.stringify(doc.faces?.map((f) => f.landmarks?.length)))
  const maskFile = join(dirname(photo.thumb), `${photo.id}_m.png`)
  check('save_mask stores "{id}_m.png" in the album\'s cache folder', r.mask === maskFile && doc.mask === maskFile && existsSync(maskFile),
    JSON.stringify({ page: r.mask, doc: doc.mask, maskFile }))
  const decoded = existsSync(maskFile) ? png.decode(readFileSync(maskFile)) : null
  check('the mask is a PNG of 2·768 by 512 for sample1', decoded?.width === 1536 && decoded?.height === 512,
    JSON.stringify({ w: decoded?.width, h: decoded?.height }))
  check('the photo\'s edited thumbnail is set from the answer, under the same name', r.editedThumb === unmasked && doc.editedThumb === unmasked,
    JSON.stringify({ page: r.editedThumb, doc: doc.editedThumb, unmasked }))

  // The mask changes the edited thumbnail only inside the faces' boxes enlarged by half their size.
  const a = pixels(kept)
  const b = pixels(unmasked)
  const grown = doc.faces.map((f) => ({ x0: (f.x - f.w / 4) * a.w, x1: (f.x + f.w * 1.25) * a.w, y0: (f.y - f.h / 4) * a.h, y1: (f.y + f.h * 1.25) * a.h }))
  let inside = 0, insideN = 0, outside = 0, outsideMax = 0
  for (let y = 0; y < a.h; y++) {
    for (let x = 0; x < a.w; x++) {
      const near = grown.some((g) => x >= g.x0 && x < g.x1 && y >= g.y0 && y < g.y1)
      let diff = 0
      for (let c = 0; c < 3; c++) diff = Math.max(diff, Math.abs(a.data[(y * a.w + x) * 3 + c] - b.data[(y * a.w + x) * 3 + c]))
      if (near) { inside += diff; insideN++ } else if (diff > 0) { outside++; outsideMax = Math.max(outsideMax, diff) }
    }
  }
  const insideMean = inside / Math.max(1, insideN)
  console.log(`   edited thumbnail ${a.w}x${a.h}: mean change inside the grown face boxes ${insideMean.toFixed(2)}, ${outside} pixels changed outside (max ${outsideMax})`)
  check('with the mask the edited thumbnail changes inside the faces', a.w === b.w && a.h === b.h && insideMean > 0.5, insideMean.toFixed(2))
  check('and nowhere outside their boxes enlarged by half', outside === 0, `${outside} pixels, max ${outsideMax}`)
  writeFileSync(join(shots, 'masks-mask.png'), readFileSync(maskFile))
  copyFileSync(unmasked, join(shots, 'masks-edited-thumb-with-mask.jpg'))
  copyFileSync(kept, join(shots, 'masks-edited-thumb-without-mask.jpg'))
})

maskJourney('preview and export agree', async (h, d) => {
  if (!existsSync(IMAGING)) return console.log(`SKIP agreement (${IMAGING} is not built)`)
  if (!(await hasWebgl2(d))) return console.log('SKIP agreement (the view offers no WebGL2 here)')
  // One lossless source in the program's cache folder, which the page may read.
  const dir = join(h.cacheDir, 'agree')
  mkdirSync(dir, { recursive: true })
  const src = pixels(join(DEMO, 'sample1.jpg'))
  const rgba = new Uint8Array(src.w * src.h * 4)
  for (let i = 0; i < src.w * src.h; i++) rgba.set([src.data[i * 3], src.data[i * 3 + 1], src.data[i * 3 + 2], 255], i * 4)
  const source = join(dir, 'sample1_p.png')
  writeFileSync(source, png.encode({ width: src.w, height: src.h, data: rgba, channels: 4, depth: 8 }))

  const faces = [await shared.retouchFace()]
  const compare = async (name, edit, withMask) => {
    const args = [source, JSON.stringify(edit), join(dir, name + '.tif')]
    let maskPath = null
    if (withMask) {
      const bytes = await inPage(d, 'return Array.from(await t.mask.buildMask({ faces: args[0], width: args[1], height: args[2] }))', faces, src.w, src.h)
      maskPath = join(dir, name + '_m.png')
      writeFileSync(maskPath, Buffer.from(bytes))
      writeFileSync(join(dir, name + '_faces.json'), JSON.stringify(faces))
      args.push('--mask', maskPath, '--faces', join(dir, name + '_faces.json'))
    }
    execFileSync(IMAGING, ['develop', ...args])
    const nat = shared.readTiff(readFileSync(join(dir, name + '.tif')))
    const page = await inPageFn(d, shared.drawPreview, [source, edit, maskPath, withMask ? Math.max(...faces.map((f) => f.w)) : 0])
    if (!nat || page.w !== nat.w || page.h !== nat.h) return { max: Infinity, mean: Infinity, sizes: [page.w, page.h, nat?.w, nat?.h] }
    return shared.renderDifference(page, nat)
  }
  const tonal = await compare('tonal', shared.AGREE.tonal)
  check('a tonal edit without crop: at most 1 level apart', tonal.max <= 1, JSON.stringify(tonal))
  const straight = await compare('straight', shared.AGREE.straight)
  check('straightened by 10°: at most 2 levels apart', straight.max <= 2, JSON.stringify(straight))
  const clarity = await compare('clarity', shared.AGREE.clarity)
  check('clarity: a mean difference of at most 3 levels', clarity.mean <= 3, JSON.stringify(clarity))
  const retouch = await compare('retouch', shared.AGREE.retouch, true)
  check('retouch over a mask: a mean difference of at most 3 levels', retouch.mean <= 3, JSON.stringify(retouch))
  console.log('   agreement in the window', JSON.stringify({ tonal, straight, clarity, retouch }))
})
