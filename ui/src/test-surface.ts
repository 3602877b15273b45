// The page's surface for automated runs, installed only under WebDriver control (the release
// program never accepts it): the store, its actions, the client, the detector and a command log.
import type { Store } from './store'
import { api, loadBitmap, recordCommands } from './native/client'
import { backendName, detectFaces, faceSharpness, histogram, histogramPixels, loadModels, runtimeOf } from './faces/detect'
import { analyzeFaces, runAnalysis } from './faces/analysis'
import { clusterFaces } from './people/cluster'
import * as session from './session'
import { auth } from './auth'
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

function testSurface(store: Store) {
  return {
    store,
    api,
    commands: recordCommands(),
    // The album session actions (each takes the store first) and the login module.
    session,
    auth,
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
    develop: { Developer, uniformsFor, mount: mountDevelopCanvas },
    mask: { buildMask, ensureMasks: (ids: string[]) => ensureMasks(store, ids) },
  }
}

export function installTestSurface(store: Store): void {
  window.__qxTest = testSurface(store)
}
