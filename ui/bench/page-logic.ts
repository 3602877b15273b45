// Times the page's culling logic on a generated album of 5,000 photos with 3
// faces each: one full classification, one people clustering, the
// recomputation of what the grid reads after one mark changes, and the
// session actions that mark, clear and save.
// Run with `npm run bench`.
import { classify } from '../src/cull/classify'
import { clusterFaces } from '../src/people/cluster'
import { createStore, type Api } from '../src/store'
import { encodeBody } from '../src/native/client'
import { applyCull } from '../src/session/cull'
import { resetMine, setUser } from '../src/session/marks'
import { flushSaves } from '../src/session/saves'
import { memoryStorage } from '../tests/memory-storage'
import type { Album } from '../src/types'
import { FACES, PEOPLE, PHOTOS, makeAlbum } from './album'

interface Timing { median: number; min: number; cpu: number }

// Wall time, and the process's CPU time, which a busy machine inflates less.
function stopwatch(): () => [number, number] {
  const c0 = process.cpuUsage()
  const t0 = performance.now()
  return () => {
    const c = process.cpuUsage(c0)
    return [performance.now() - t0, (c.user + c.system) / 1000]
  }
}

function timing(samples: [number, number][]): Timing {
  const xs = samples.map((s) => s[0]).sort((a, b) => a - b)
  const cpus = samples.map((s) => s[1]).sort((a, b) => a - b)
  return { median: xs[xs.length >> 1], min: xs[0], cpu: cpus[cpus.length >> 1] }
}

function timeMs(runs: number, fn: (i: number) => void): Timing {
  const samples: [number, number][] = []
  for (let i = 0; i < runs; i++) {
    const stop = stopwatch()
    fn(i)
    samples.push(stop())
  }
  return timing(samples)
}

function report(name: string, r: Timing, target?: number) {
  const goal = target === undefined ? '' : `  target ${target} ms  ${r.median <= target ? 'ok' : 'OVER'}`
  console.log(`${name.padEnd(40)} median ${r.median.toFixed(2).padStart(8)} ms  min ${r.min.toFixed(2).padStart(8)} ms  ` +
    `cpu ${r.cpu.toFixed(1).padStart(7)} ms${goal}`)
}

// The page receives albums as JSON text from the native side: parse it the same way.
const album = JSON.parse(JSON.stringify(makeAlbum())) as Album
const plain = album.photos
console.log(`album: ${PHOTOS} photos, ${PHOTOS * FACES} faces, ${PEOPLE} generated people`)

// Warm the JIT the way a page does over its first changes.
for (let i = 0; i < 5; i++) { classify(plain); clusterFaces(plain) }

report('classify (plain photos)', timeMs(30, () => classify(plain)), 20)
const ai = classify(plain)
console.log(`  groups ${ai.groups.length}, selected ${ai.counts.selected}, blurry ${ai.counts.blurry}, eyes ${ai.counts.eyes}`)
report('clusterFaces', timeMs(15, () => clusterFaces(plain)), 200)
const people = clusterFaces(plain)
console.log(`  people found ${people.length}`)
// The same faces with no run of people from one photo to the next.
const shuffled = plain.map((p, i) => ({ p, k: (i * 7919) % plain.length })).sort((a, b) => a.k - b.k).map((x) => x.p)
report('clusterFaces, photos in shuffled order', timeMs(10, () => clusterFaces(shuffled)), 200)
const keys = people.slice(0, 2).map((p) => p.centroid)
report('classify with 2 key people', timeMs(30, () => classify(plain, { keyFaces: keys })), 20)

const store = createStore({ storage: undefined })
store.setAlbum(JSON.parse(JSON.stringify(album)) as Album)
const read = () => { void store.ai.value; void store.visible.value; void store.finalSelection.value; void store.people.value }
report('store: first read of ai, people, visible', timeMs(1, read))
const photos = store.state.album!.photos
const mark = (i: number) => {
  const p = photos[(i * 997) % photos.length]
  store.replaceUser(p, { ...p.user, pick: i % 2 ? 1 : -1 })
  read()
}
for (let i = 0; i < 10; i++) mark(i + 1000)
report('store: one mark -> ai, visible, selection', timeMs(40, mark), 20)
// Key people change the measures once; the marks after that are timed.
store.setKeyFaces(keys)
read()
report('store: one mark with 2 key people', timeMs(40, (i) => mark(i + 500)), 20)

// The session actions on the same album: a mark through the save queue, the
// clearing of every mark, new settings with overwrite and the building of
// one save call. The command client answers at once: native time is excluded.
const sent: unknown[][] = []
const standIn = new Proxy({} as Api, {
  get: (_t, name) => async (...args: unknown[]) => {
    if (name === 'updatePhotos') sent.push(args[1] as unknown[])
    return name === 'updatePhotos' ? {} : null
  },
})
const session = createStore({ storage: memoryStorage(), api: standIn })
session.setAlbum(JSON.parse(JSON.stringify(album)) as Album)
session.state.activeId = session.state.album!.photos[0].id
const sessionRead = () => { void session.ai.value; void session.visible.value; void session.finalSelection.value }
sessionRead()
const ids = session.state.album!.photos.map((p) => p.id)
const markAll = () => setUser(session, ids, { pick: 1, rating: 3 })

async function timeAsync(runs: number, before: () => void, fn: () => Promise<void> | void): Promise<Timing> {
  const samples: [number, number][] = []
  for (let i = 0; i < runs; i++) {
    // The saves of the run before leave first.
    await flushSaves(session)
    before()
    const stop = stopwatch()
    await fn()
    samples.push(stop())
  }
  return timing(samples)
}

for (let i = 0; i < 10; i++) { setUser(session, [ids[(i * 997) % ids.length]], { pick: i % 2 ? 1 : -1 }); sessionRead() }
report('session: setUser one photo -> ai, visible', timeMs(40, (i) => {
  setUser(session, [ids[(i * 991) % ids.length]], { pick: i % 2 ? 1 : -1 })
  sessionRead()
}), 20)
report('session: resetMine over 5,000 marks', await timeAsync(7, () => { markAll(); sessionRead() }, () => {
  resetMine(session)
  sessionRead()
}), 100)
report('session: applyCull with overwrite', await timeAsync(7, () => { markAll(); sessionRead() }, async () => {
  await applyCull(session, { ...session.state.cull, overwrite: true })
  sessionRead()
}), 100)
report('session: flushSaves of 5,000 patches', await timeAsync(9, markAll, async () => {
  await flushSaves(session)
}), 20)
console.log(`  last call carried ${sent.at(-1)?.length} patches`)
report('  encoding that request body', timeMs(9, () => { encodeBody({ id: 'bench', patches: sent.at(-1) }) }))
