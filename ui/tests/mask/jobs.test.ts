import { describe, expect, it, vi } from 'vitest'
import { createStore, type Api } from '../../src/store'
import type { Album, Face, Photo } from '../../src/types'
import { ensureMasks, maskJobs, type MaskDeps } from '../../src/mask/jobs'
import { usableFaces } from '../../src/mask/geometry'
import { flushSaves, markDirty } from '../../src/session'
import { drawnFace } from './face-fixture'

const PNG: Uint8Array = new Uint8Array([137, 80, 78, 71])
const withLandmarks = drawnFace({ cx: 0.5, cy: 0.4, w: 0.2 })
const { landmarks: _, ...withoutLandmarks } = withLandmarks

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej })
  return { promise, resolve, reject }
}

function photo(id: string, fields: Partial<Photo> = {}): Photo {
  return { id, name: id + '.jpg', relPath: id + '.jpg', preview: `/cache/${id}_p.jpg`, width: 3000, height: 2000, faces: null, ...fields }
}

function album(id: string, photos: Photo[]): Album {
  return { id, name: id, path: '/photos/' + id, photoCount: photos.length, createdAt: 0, updatedAt: 0, photos }
}

function setup(photos: Photo[], saved: unknown = { editedThumb: '/cache/e.jpg', mask: '/cache/p1_m.png' }) {
  const log: string[] = []
  const saveMask = vi.fn(async (id: string, photoId: string, _png: Uint8Array): Promise<unknown> => { log.push(`save ${id} ${photoId}`); return saved })
  const store = createStore({ storage: undefined, api: { saveMask } as unknown as Api })
  store.setAlbum(album('A', photos))
  const deps = {
    detectFaces: vi.fn(async (): Promise<Face[]> => { log.push('detect'); return [withLandmarks] }),
    markDirty: vi.fn((_s, id: string, fields: { faces: Face[] }) => { log.push(`queue ${id} ${fields.faces.length}`) }),
    flushSaves: vi.fn(async () => { log.push('flush') }),
    buildMask: vi.fn(async (p: Photo) => { log.push('build'); return usableFaces(p).length ? PNG : null }),
  } satisfies MaskDeps
  const p = (id: string) => store.photoById.value.get(id)!
  const errors = () => store.state.toasts.filter((t) => t.kind === 'error').map((t) => t.text)
  return { store, deps, saveMask, log, p, errors }
}

describe('ensureMasks', () => {
  it('finds missing faces first, queues them, sends the queue, then stores the mask', async () => {
    const { store, deps, saveMask, log, p, errors } = setup([photo('p1')])
    await ensureMasks(store, ['p1'], deps)
    expect(log).toEqual(['detect', 'queue p1 1', 'build', 'flush', 'save A p1'])
    expect(deps.detectFaces).toHaveBeenCalledWith(expect.objectContaining({ id: 'p1' }), true)
    expect(saveMask.mock.calls[0][2]).toBe(PNG)
    expect(p('p1').faces).toEqual([withLandmarks])
    expect(p('p1').mask).toBe('/cache/p1_m.png')
    expect(p('p1').editedThumb).toBe('/cache/e.jpg')
    expect(errors()).toEqual([])
    expect(maskJobs.size).toBe(0)
  })

  it('detects with the precise setting off when the store has it off', async () => {
    const { store, deps } = setup([photo('p1')])
    store.state.precise = false
    await ensureMasks(store, ['p1'], deps)
    expect(deps.detectFaces).toHaveBeenCalledWith(expect.anything(), false)
  })

  it.each([
    ['faces already with landmarks', [withLandmarks], ['build', 'flush', 'save A p1']],
    ['a 0.2 face without landmarks', [withoutLandmarks], ['detect', 'queue p1 1', 'build', 'flush', 'save A p1']],
    ['no face', [], ['build']],
    ['faces all narrower than 0.03', [{ ...withoutLandmarks, w: 0.029 }], ['build']],
  ])('%s', async (_, faces, steps) => {
    const { store, deps, log } = setup([photo('p1', { faces: faces as Face[] })])
    await ensureMasks(store, ['p1'], deps)
    expect(log).toEqual(steps)
  })

  it.each([
    ['a photo that has a mask', photo('p1', { mask: '/cache/old_m.png' })],
    ['a photo without a preview', photo('p1', { preview: null })],
    ['an unknown photo', photo('other')],
  ])('ends at once for %s', async (_, ph) => {
    const { store, deps, log } = setup([ph])
    await ensureMasks(store, ['p1'], deps)
    expect(log).toEqual([])
  })

  it('a failed detection ends silently and the next request tries again', async () => {
    const { store, deps, log, p, errors } = setup([photo('p1')])
    deps.detectFaces.mockRejectedValueOnce(new Error('modelos ausentes'))
    await ensureMasks(store, ['p1'], deps)
    expect(log).toEqual([])
    expect(errors()).toEqual([])
    expect(p('p1').mask ?? null).toBeNull()
    await ensureMasks(store, ['p1'], deps)
    expect(p('p1').mask).toBe('/cache/p1_m.png')
  })

  it('an album left during detection gets nothing queued or sent', async () => {
    const { store, deps, log } = setup([photo('p1')])
    const d = deferred<Face[]>()
    deps.detectFaces.mockReturnValueOnce(d.promise)
    const job = ensureMasks(store, ['p1'], deps)
    store.setAlbum(album('B', [photo('p1')]))
    d.resolve([withLandmarks])
    await job
    expect(log).toEqual([])
    expect(store.photoById.value.get('p1')!.faces).toBeNull()
  })

  it('an album left during the build sends nothing', async () => {
    const { store, deps, log } = setup([photo('p1', { faces: [withLandmarks] })])
    const d = deferred<Uint8Array | null>()
    deps.buildMask.mockReturnValueOnce(d.promise)
    const job = ensureMasks(store, ['p1'], deps)
    store.setAlbum(null)
    d.resolve(PNG)
    await job
    expect(log).toEqual([])
  })

  it('an album left while the mask is stored changes nothing in the new one', async () => {
    const { store, deps, saveMask } = setup([photo('p1', { faces: [withLandmarks] })])
    const d = deferred<unknown>()
    saveMask.mockReturnValueOnce(d.promise)
    const job = ensureMasks(store, ['p1'], deps)
    await vi.waitFor(() => expect(saveMask).toHaveBeenCalled())
    store.setAlbum(album('B', [photo('p1', { faces: [withLandmarks] })]))
    d.resolve({ editedThumb: '/cache/e.jpg', mask: '/cache/p1_m.png' })
    await job
    expect(store.photoById.value.get('p1')!.mask ?? null).toBeNull()
  })

  it.each([
    ['detection', 'detect'],
    ['the build', 'build'],
    ['save_mask', 'save'],
  ])('the album answered again as a new object with the same id during %s: the job goes on into it', async (_, stage) => {
    const { store, deps, saveMask } = setup([photo('p1')])
    const d = deferred<unknown>()
    const held = { detect: deps.detectFaces, build: deps.buildMask, save: saveMask }[stage]!
    held.mockReturnValueOnce(d.promise as never)
    const job = ensureMasks(store, ['p1'], deps)
    await vi.waitFor(() => expect(held).toHaveBeenCalled())
    // as after an analysis answer: the same album, every photo a new object; the faces found
    // before the answer are carried over by the page
    const before = store.photoById.value.get('p1')!
    store.setAlbum(album('A', [photo('p1', { faces: before.faces })]))
    d.resolve(stage === 'detect' ? [withLandmarks] : stage === 'build' ? PNG : { editedThumb: '/cache/e.jpg', mask: '/cache/p1_m.png' })
    await job
    const now = store.photoById.value.get('p1')!
    expect(now).not.toBe(before)
    expect(saveMask).toHaveBeenCalledWith('A', 'p1', PNG)
    expect(now.faces).toEqual([withLandmarks])
    expect(now.mask).toBe('/cache/p1_m.png')
    expect(now.editedThumb).toBe('/cache/e.jpg')
  })

  it('save_mask answering null changes nothing', async () => {
    const { store, deps, p, errors } = setup([photo('p1', { faces: [withLandmarks], editedThumb: '/cache/e0.jpg' })], null)
    await ensureMasks(store, ['p1'], deps)
    expect(p('p1').mask ?? null).toBeNull()
    expect(p('p1').editedThumb).toBe('/cache/e0.jpg')
    expect(errors()).toEqual([])
  })

  it.each([
    ['save_mask failing with its text', 'save', 'álbum não encontrado', 'Máscara de retoque: álbum não encontrado'],
    ['encoding failing', 'build', new Error('não foi possível codificar a máscara'), 'Máscara de retoque: não foi possível codificar a máscara'],
  ])('%s: the notice, no mask', async (_, where, error, notice) => {
    const { store, deps, saveMask, p, errors } = setup([photo('p1', { faces: [withLandmarks] })])
    if (where === 'save') saveMask.mockRejectedValueOnce(error)
    else deps.buildMask.mockRejectedValueOnce(error)
    await ensureMasks(store, ['p1'], deps)
    expect(errors()).toEqual([notice])
    expect(p('p1').mask ?? null).toBeNull()
    expect(maskJobs.size).toBe(0)
  })

  it('a failed send of the queue does not stop the job', async () => {
    const { store, deps, p } = setup([photo('p1', { faces: [withLandmarks] })])
    deps.flushSaves.mockRejectedValueOnce('Erro ao salvar')
    await ensureMasks(store, ['p1'], deps)
    expect(p('p1').mask).toBe('/cache/p1_m.png')
  })

  it('two requests for one photo share one job and both end with it; other photos run beside it', async () => {
    const { store, deps, saveMask, p } = setup([photo('p1', { faces: [withLandmarks] }), photo('p2', { faces: [withLandmarks] })])
    const d = deferred<Uint8Array | null>()
    deps.buildMask.mockReturnValueOnce(d.promise)
    let firstDone = false
    const first = ensureMasks(store, ['p1'], deps).then(() => { firstDone = true })
    const second = ensureMasks(store, ['p1', 'p2'], deps)
    await vi.waitFor(() => expect(saveMask).toHaveBeenCalledTimes(1))
    expect(saveMask.mock.calls[0][1]).toBe('p2')
    expect(firstDone).toBe(false)
    expect(maskJobs.has('p1')).toBe(true)
    d.resolve(PNG)
    await Promise.all([first, second])
    expect(deps.buildMask).toHaveBeenCalledTimes(2)
    expect(p('p1').mask).toBe('/cache/p1_m.png')
    expect(maskJobs.size).toBe(0)
  })

  it('with the real save queue: the found faces reach update_photos before save_mask', async () => {
    const log: string[] = []
    const api = {
      updatePhotos: vi.fn(async (id: string, patches: { id: string; faces?: Face[] }[]) => {
        log.push(`update ${id} ${patches.map((p) => `${p.id}:${p.faces?.length}`).join(',')}`)
        return {}
      }),
      saveMask: vi.fn(async (id: string, photoId: string) => { log.push(`save ${id} ${photoId}`); return { editedThumb: null, mask: '/c/p1_m.png' } }),
    }
    const store = createStore({ storage: undefined, api: api as unknown as Api })
    store.setAlbum(album('A', [photo('p1')]))
    await ensureMasks(store, ['p1'], {
      detectFaces: async () => [withLandmarks], markDirty, flushSaves, buildMask: async () => PNG,
    })
    expect(log).toEqual(['update A p1:1', 'save A p1'])
    expect(store.photoById.value.get('p1')!.mask).toBe('/c/p1_m.png')
  })
})
