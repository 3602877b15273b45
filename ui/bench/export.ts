// Times what the export dialog computes on a 5,000-photo album: the four
// scope lists with their counts at opening, and the page's share of each
// "export-progress" event, with how often the bar is redrawn.
import './window-shim'
import { computed, ref } from 'vue'
import { on } from '../src/native/client'
import { createStore } from '../src/store'
import { scopeCounts, scopeLists } from '../src/screens/export'
import { latestPerFrame } from '../src/util/frame'
import type { Album, AnalysisProgress, Photo } from '../src/types'

const PHOTOS = 5000
const EVENTS = 5000

function makeAlbum(): Album {
  const photos: Photo[] = []
  for (let i = 0; i < PHOTOS; i++) {
    const raw = i % 3 === 0
    const relPath = `DCIM/${100 + Math.floor(i / 1000)}/IMG_${String(i).padStart(5, '0')}.${raw ? 'CR3' : 'JPG'}`
    photos.push({
      id: i.toString(16).padStart(16, '0'), name: relPath.split('/').pop()!, relPath,
      path: '/shoot/' + relPath, ext: raw ? 'cr3' : 'jpg', isRaw: raw, pairPath: null, size: 8_000_000,
      mtime: 1_700_000_000_000 + i * 1500, width: 6000, height: 4000, capturedAt: 1_700_000_000_000 + i * 1500,
      exif: null, thumb: null, preview: null,
      metrics: {
        sharpness: 5 + ((i * 7919) % 400), sharpnessGlobal: 50, brightness: 0.3 + ((i * 31) % 40) / 100, contrast: 0.2,
        highlights: 0.01, shadows: 0.05, hash: (i * 2654435761 >>> 0).toString(16).padStart(16, '0'),
      },
      faces: [],
      user: { rating: i % 11 === 0 ? 5 : null, pick: i % 7 === 0 ? 1 : i % 13 === 0 ? -1 : null, color: null },
      edit: i % 4 === 0 ? { exposure: 0.3, skin: i % 8 === 0 ? 30 : 0 } : null,
      editedThumb: null, mask: null, error: null,
    })
  }
  return { id: 'bench', name: 'bench', path: '/shoot', photoCount: PHOTOS, createdAt: 0, updatedAt: 0,
    analyzedAt: null, analysisMs: null, cover: null, photos, cull: null }
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b)
  return s[s.length >> 1]
}

const store = createStore({ storage: undefined })
store.setAlbum(JSON.parse(JSON.stringify(makeAlbum())) as Album)
const ai = store.ai.value
const marked = new Set(store.photos.value.filter((_, i) => i % 5 === 0).map((p) => p.id))
console.log(`album: ${PHOTOS} photos, ${ai.counts.selected} selected, batch ${marked.size}`)

const open = () => {
  const lists = scopeLists(store.photos.value, ai, marked)
  return scopeCounts(lists.all)
}
for (let i = 0; i < 20; i++) open()
const opening: number[] = []
for (let i = 0; i < 50; i++) {
  const t0 = performance.now()
  open()
  opening.push(performance.now() - t0)
}
const openMs = median(opening)
console.log(`export dialog: four scope lists and counts  median ${openMs.toFixed(2)} ms  target 16 ms  ${openMs <= 16 ? 'ok' : 'OVER'}`)

// The dialog's listener over the command client's event path, with frames
// simulated: 100 events arrive within each frame.
const done = ref(0)
const total = ref(0)
const width = computed(() => (total.value > 0 ? (done.value / total.value) * 100 : 3))
let frame: (() => void)[] = []
let repaints = 0
const bar = latestPerFrame<AnalysisProgress>((p) => {
  done.value = p.done
  total.value = p.total
  void width.value
  repaints++
}, (run) => { frame.push(run) })
await on<AnalysisProgress>('export-progress', (e) => bar.push(e.payload))
const emit = (globalThis as unknown as { window: { __qx: { emit(n: string, p: unknown): void } } }).window.__qx.emit
const PER_FRAME = 100
let spent = 0
for (let i = 1; i <= EVENTS; i++) {
  const payload = { albumId: 'bench', phase: 'export', done: i, total: EVENTS }
  const t0 = performance.now()
  emit('export-progress', payload)
  spent += performance.now() - t0
  if (i % PER_FRAME === 0) { const q = frame; frame = []; for (const run of q) run() }
}
const perEvent = spent / EVENTS
console.log(`export-progress: ${EVENTS} events  ${perEvent.toFixed(4)} ms each  target 0.2 ms  ${perEvent <= 0.2 ? 'ok' : 'OVER'}`)
console.log(`  bar redrawn ${repaints} times over ${EVENTS / PER_FRAME} frames; last ${done.value} / ${total.value}`)
