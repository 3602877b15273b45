// The face phase in the real window: the page's own analysis run on the face library's sample photos,
// driven through the page's test surface until the screens drive it.
import { copyFileSync, existsSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { check, inPage, journey, makeHome, root, inWindow } from './lib.mjs'

export const DEMO = join(root, 'ui', 'node_modules', '@vladmandic', 'face-api', 'demo')
// The counts the Chromium page test pins for the same photos.
const COUNTS = { 'sample1.jpg': 3, 'sample5.jpg': 5, 'sample6.jpg': 4 }
const BATCH = 12

/** A folder of `count` photos, the six samples in turn under names of their own. */
export function shoot(h, name, count = 6, prefix = '') {
  const dir = join(h.home, name)
  mkdirSync(dir)
  for (let i = 0; i < count; i++) {
    const n = (i % 6) + 1
    const file = count === 6 ? `${prefix}sample${n}.jpg` : `${prefix}sample${n}-${Math.floor(i / 6) + 1}.jpg`
    copyFileSync(join(DEMO, `sample${n}.jpg`), join(dir, file))
  }
  return dir
}

// Opens the folder as a person does (scan, enter, analysis started) and waits for the run to end.
export const OPEN_AND_WAIT = `
  const [path] = args
  t.commands.length = 0
  t.merged.length = 0
  const album = await t.actions.openFolder(path)
  if (!album) throw new Error('open failed: ' + JSON.stringify(t.store.state.toasts))
  let phaseAt = null
  while (t.store.state.analysis.running || t.store.session === 0) {
    if (phaseAt == null && t.store.state.analysis.phase === 'faces') phaseAt = t.merged.length
    await new Promise((r) => setTimeout(r, 20))
  }
  return { id: album.id, mergedBeforeFaces: phaseAt }`

const RUN_AND_WAIT = `
  t.commands.length = 0
  await t.actions.runAnalysis(args[0])
  return t.store.state.album.photos.map((p) => p.faces ? p.faces.length : null)`

const sentPatches = (commands) => commands.filter((c) => c.name === 'update_photos').map((c) => c.args.patches)

function facesByName(doc) {
  return Object.fromEntries(doc.photos.map((p) => [p.name, Array.isArray(p.faces) ? p.faces.length : null]))
}

export async function withWindow(fn) {
  if (!existsSync(join(DEMO, 'sample1.jpg'))) {
    console.log(`SKIP face journeys (${DEMO} is missing; npm ci in ui/ brings it)`)
    return
  }
  const h = makeHome('qx-e2e-faces-')
  await inWindow(h, (d) => fn(h, d))
}

journey('faces in the window and a forced re-run', () => withWindow(async (h, d) => {
  check('the page is under WebDriver control', await inPage(d, 'return navigator.webdriver === true'))
  const dir = shoot(h, 'shoot')
  const t0 = Date.now()
  const { id, mergedBeforeFaces } = await inPage(d, OPEN_AND_WAIT, dir)
  console.log(`   analysis of 6 photos: ${((Date.now() - t0) / 1000).toFixed(1)} s`)
  // no GPU here: WebGL would be Mesa's software rasteriser
  const detector = await inPage(d, 'return await t.detector()')
  check('the detector runs on WASM in face workers in the window', detector.backend === 'wasm' && detector.place === 'workers' &&
    detector.workers >= 1 && detector.deaths === 0, JSON.stringify(detector))
  const doc = h.albumDoc(id)
  const counts = facesByName(doc)
  check('every photo has faces stored', Object.values(counts).every((n) => n !== null), JSON.stringify(counts))
  for (const [name, n] of Object.entries(COUNTS)) check(`${name} has ${n} faces`, counts[name] === n, JSON.stringify(counts))
  const sizes = [...new Set(doc.photos.flatMap((p) => p.faces ?? []).flatMap((f) => [f.landmarks.length, f.descriptor.length]))].sort()
  check('faces carry 128 descriptor and 136 landmark numbers', JSON.stringify(sizes) === '[128,136]', JSON.stringify(sizes))
  const commands = await inPage(d, 'return t.commands.map((c) => ({ name: c.name, args: c.name === "read_cached" ? {} : c.args }))')
  const batches = sentPatches(commands)
  check('each update_photos call carries at most 12 patches', batches.length > 0 && batches.every((b) => b.length <= BATCH),
    JSON.stringify(batches.map((b) => b.length)))
  const added = commands.filter((c) => c.name === 'add_analysis_time')
  const shown = await inPage(d, 'return t.store.state.album.analysisMs')
  check('the face phase adds its time', added.length === 1 && added[0].args.ms > 0 && doc.analysisMs === shown && shown >= added[0].args.ms,
    JSON.stringify({ added, stored: doc.analysisMs, shown }))
  const merged = await inPage(d, 'return t.merged')
  check('every analysed photo was merged before the face phase began',
    new Set(merged.map((m) => m.id)).size === 6 && mergedBeforeFaces === merged.length,
    JSON.stringify({ merged, mergedBeforeFaces }))

  // ---- forced re-run: the native side clears the faces, the page finds them again ----
  const again = await inPage(d, RUN_AND_WAIT, true)
  const forcedCommands = await inPage(d, 'return t.commands.map((c) => ({ name: c.name, args: c.name === "read_cached" ? {} : c.args }))')
  const reexamined = sentPatches(forcedCommands).flat().map((p) => p.id)
  check('a forced run examines every photo again', new Set(reexamined).size === 6, JSON.stringify(reexamined))
  check('a forced run finds the same faces', JSON.stringify(facesByName(h.albumDoc(id))) === JSON.stringify(counts),
    JSON.stringify({ again, counts }))
}))

journey('album change mid-phase', () => withWindow(async (h, d) => {
  // one full batch and one photo more
  const first = shoot(h, 'first', BATCH + 1)
  const second = shoot(h, 'second', 6, 'other-')
  // Enter the first album and, the moment its first batch leaves, switch the face phase off and enter
  // the second: what the first album's phase sends after that is a fault, however fast its workers.
  const result = await inPage(d, `
    const [first, second] = args
    const b = await t.api.openFolder(second)
    t.commands.length = 0
    const update = t.api.updatePhotos
    let sent = null
    t.api.updatePhotos = (id, patches) => {
      if (!sent) {
        sent = patches.map((p) => p.id)
        t.store.state.faceAnalysis = false
        t.actions.enterAlbum(b)
      }
      return update(id, patches)
    }
    const a = await t.actions.openFolder(first)
    while (!sent) await new Promise((r) => setTimeout(r, 5))
    while (t.store.state.analysis.running) await new Promise((r) => setTimeout(r, 20))
    // what the first album's phase might still do comes within the photos it had in flight
    await new Promise((r) => setTimeout(r, 8000))
    t.api.updatePhotos = update
    const later = t.commands.filter((c) => c.name === 'update_photos').map((c) => c.args.id)
    t.store.state.faceAnalysis = true
    return { a: a.id, b: b.id, sent, later }`, first, second)
  const docA = h.albumDoc(result.a)
  const withFaces = docA.photos.filter((p) => Array.isArray(p.faces)).map((p) => p.id).sort()
  check('the first album holds faces only for the batch sent', JSON.stringify(withFaces) === JSON.stringify([...result.sent].sort()) &&
    withFaces.length === BATCH, JSON.stringify({ withFaces, sent: result.sent }))
  check('no face result was sent after the change', result.later.every((id) => id === result.a) && result.later.length === 1,
    JSON.stringify(result.later))
  const docB = h.albumDoc(result.b)
  check('the second album holds no faces', docB.photos.every((p) => p.faces == null), JSON.stringify(facesByName(docB)))
}))
