// The page's surface for automated runs, installed only under WebDriver control (the release
// program never accepts it): the store, its actions, the client, the detector and a command log.
import type { Store } from './store'
import { api, loadBitmap, recordCommands } from './native/client'
import {
  FACE_WORKER_URL, backendName, detectFaces, faceSharpness, histogram, histogramPixels, leanPassDifference, loadModels, useDetector,
} from './faces/detect'
import { analyzeFaces, runAnalysis } from './faces/analysis'
import { clusterFaces } from './people/cluster'
import { ICONS } from './components/icons'
import * as session from './session'
import * as edit from './edit/actions'
import { auth } from './auth'
import type { Album, Photo } from './types'
import { Developer } from './develop/developer'
import { mountDevelopCanvas } from './develop/mount'
import { uniformsFor } from './develop/uniforms'
import { buildMask } from './mask/build'
import { ensureMasks } from './mask/jobs'

declare global {
  interface Window {
    __qxTest?: ReturnType<typeof testSurface>
  }
}

type Seen = Record<string, number | 'before'>

/**
 * When each start-up screen first appeared in the document (ms since the page's start), for the
 * start-up benchmark; a screen already there when this surface arrived is marked 'before'.
 */
function watchStartup(): Seen {
  const seen: Seen = {}
  const screens = [['splash', '.splash'], ['login', '.login'], ['main', '.app .topbar']]
  const look = (at: number | 'before') => {
    for (const [name, css] of screens) if (!(name in seen) && document.querySelector(css)) seen[name] = at
    return 'login' in seen || 'main' in seen
  }
  if (look('before')) return seen
  const observer = new MutationObserver(() => {
    if (look(performance.now())) observer.disconnect()
  })
  observer.observe(document.body, { childList: true, subtree: true })
  return seen
}

function testSurface(store: Store) {
  const startup = watchStartup()
  // Each merge of an analysed photo, with the phase the run was in at that moment.
  const merged: { id: string; phase: string }[] = []
  const merge = store.mergeAnalyzed
  store.mergeAnalyzed = (photo: Photo, from: Photo) => {
    merged.push({ id: from.id, phase: store.state.analysis.phase })
    merge(photo, from)
  }
  return {
    startup,
    merged,
    store,
    api,
    commands: recordCommands(),
    // The album session actions (each takes the store first) and the login module.
    session,
    // The edit actions, each taking the store first.
    edit,
    auth,
    actions: {
      runAnalysis: (force = false) => runAnalysis(store, force),
      analyzeFaces: (run: number) => analyzeFaces(store, run),
      openFolder: (path: string) => session.openFolder(store, path),
      enterAlbum: (album: Album) => session.enterAlbum(store, album),
      goHome: () => session.goHome(store),
    },
    loadModels: async () => { await loadModels() },
    /** Where the detector runs, on which backend, with how many workers. */
    detector: async () => {
      const d = await loadModels()
      return { backend: d.backend, place: d.place, inFlight: d.inFlight, workers: d.pool?.size() ?? 0, ...d.pool?.stats() }
    },
    /** The detector on a given backend and place ({ backend: 'wasm', place: 'page' }); null: automatic. */
    useDetector,
    leanPassDifference,
    faceWorkerUrl: FACE_WORKER_URL,
    detectFaces,
    faceSharpness,
    histogram,
    histogramPixels,
    loadBitmap,
    clusterFaces,
    icons: ICONS,
    /** Draws the partner's logo animation into `host`, stopped at `frame`. */
    logoFrame: async (host: HTMLElement, dark: boolean, frame: number) => {
      const [player, doc] = await Promise.all([
        import('lottie-web/build/player/lottie_svg'),
        dark ? import('./assets/movela_logo_dark.lottie') : import('./assets/movela_logo.lottie'),
      ])
      const anim = player.default.loadAnimation({
        container: host, renderer: 'svg', loop: false, autoplay: false, animationData: structuredClone(doc.default),
      })
      await new Promise((resolve) => anim.addEventListener('DOMLoaded', resolve))
      anim.goToAndStop(frame, true)
    },
    backend: backendName,
    tensors: async () => (await loadModels()).tensors(),
    develop: { Developer, uniformsFor, mount: mountDevelopCanvas },
    mask: { buildMask, ensureMasks: (ids: string[]) => ensureMasks(store, ids) },
  }
}

export function installTestSurface(store: Store): void {
  window.__qxTest = testSurface(store)
}
