// A stand-in command client: records every call (arguments copied as sent)
// and answers from the given methods, or null.
import type { Api, Store } from '../../src/store'
import { createStore } from '../../src/store'
import type { Album } from '../../src/types'
import { memoryStorage } from '../memory-storage'

export interface Sent {
  method: keyof Api
  args: any[]
}

type Impl = { [K in keyof Api]?: (...args: any[]) => unknown }

export function standInApi(impl: Impl = {}): { api: Api; sent: Sent[] } {
  const sent: Sent[] = []
  const api = new Proxy({} as Api, {
    get: (_t, name) => (...args: any[]) => {
      const method = name as keyof Api
      sent.push({ method, args: JSON.parse(JSON.stringify(args)) })
      const f = impl[method]
      return Promise.resolve().then(() => (f ? f(...args) : null))
    },
  })
  return { api, sent }
}

/** A promise the test settles by hand, to hold a native answer back. */
export function held<T = unknown>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej })
  return { promise, resolve, reject }
}

export function storeWith(impl: Impl = {}, album?: Album) {
  const { api, sent } = standInApi(impl)
  const storage = memoryStorage()
  const store: Store = createStore({ storage, api })
  if (album) {
    store.setAlbum(album)
    store.state.screen = 'album'
    store.state.activeId = album.photos[0]?.id ?? null
  }
  return { store, api, sent, storage }
}

export const calls = (sent: Sent[], method: keyof Api) => sent.filter((s) => s.method === method)

/** Lets every queued promise step run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve()
}
