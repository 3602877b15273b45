import { describe, expect, it } from 'vitest'
import { latestPerFrame } from '../src/util/frame'

describe('latest value per frame', () => {
  function frames() {
    let queue: (() => void)[] = []
    return {
      schedule: (run: () => void) => { queue.push(run) },
      tick() { const q = queue; queue = []; for (const run of q) run() },
      get waiting() { return queue.length },
    }
  }

  it('applies a burst once, with its last value', () => {
    const f = frames()
    const seen: number[] = []
    const latest = latestPerFrame<number>((v) => seen.push(v), f.schedule)
    for (let i = 1; i <= 5000; i++) latest.push(i)
    expect(f.waiting).toBe(1)
    f.tick()
    latest.push(7)
    f.tick()
    f.tick()
    expect(seen).toEqual([5000, 7])
  })

  it('drops what waits once cancelled', () => {
    const f = frames()
    const seen: number[] = []
    const latest = latestPerFrame<number>((v) => seen.push(v), f.schedule)
    latest.push(1)
    latest.cancel()
    f.tick()
    latest.push(2)
    f.tick()
    expect(seen).toEqual([])
  })
})
