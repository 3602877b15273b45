// The page's surface for automated runs, installed only under WebDriver control (the release
// program never accepts it): the store, its actions, the client, the detector and a command log.
import type { Store } from './store'
import { api, loadBitmap, recordCommands } from './native/client'
import { backendName, detectFaces, faceSharpness, histogram, histogramPixels, loadModels, runtimeOf } from './faces/detect'
import { analyzeFaces, runAnalysis } from './faces/analysis'
import { clusterFaces } from './people/cluster'

declare global {
  interface Window {
    __qxTest?: ReturnType<typeof testSurface>
  }
}

function testSurface(store: Store) {
  return {
    store,
    api,
    commands: recordCommands(),
    actions: {
      runAnalysis: (force = false) => runAnalysis(store, force),
      analyzeFaces: (run: number) => analyzeFaces(store, run),
    },
    loadModels: async () => { await loadModels() },
    detectFaces,
    faceSharpness,
    histogram,
    histogramPixels,
    loadBitmap,
    clusterFaces,
    backend: backendName,
    tensors: async () => runtimeOf(await loadModels()).memory().numTensors,
  }
}

export function installTestSurface(store: Store): void {
  window.__qxTest = testSurface(store)
}
