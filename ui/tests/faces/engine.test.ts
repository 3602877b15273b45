import { describe, expect, it } from 'vitest'
import { settleOnFailure, type FaceApi } from '../../src/faces/engine'

/**
 * The library's task chain as it is built: a base whose `then` takes only a success handler, and
 * tasks whose `run` awaits the task before them.
 */
class ComposableTask {
  async then(ok: (v: unknown) => unknown) { return ok(await this.run()) }
  async run(): Promise<unknown> { throw new Error('ComposableTask - run is not implemented') }
}
class Detect extends ComposableTask {
  constructor(private outcome: () => unknown) { super() }
  override async run() { return this.outcome() }
}
class Landmarks extends ComposableTask {
  constructor(private parent: ComposableTask) { super() }
  override async run() { return ['landmarks of', await this.parent] }
}

const lib = { ComposableTask } as unknown as FaceApi
const within = <T>(p: Promise<T>, ms = 200) =>
  Promise.race([p, new Promise<never>((_, no) => setTimeout(() => no(new Error('never settled')), ms))])

describe('the library tasks', () => {
  it('pass a failure of any step on to whoever awaits the chain, and a result as before', async () => {
    settleOnFailure(lib)
    const trap = () => { throw new WebAssembly.RuntimeError('Unreachable code should not be executed') }
    await expect(within(Promise.resolve(new Landmarks(new Detect(trap)).run()))).rejects.toThrow('Unreachable code')
    await expect(within((async () => await new Detect(trap))())).rejects.toBeInstanceOf(WebAssembly.RuntimeError)
    await expect(within((async () => await new Landmarks(new Detect(() => 'faces')))())).resolves.toEqual(['landmarks of', 'faces'])
    // installed twice, it is still one step
    settleOnFailure(lib)
    await expect(within((async () => await new Detect(() => 1))())).resolves.toBe(1)
  })
})
