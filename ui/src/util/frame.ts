// Fast event streams (thousands of progress events) would repaint on every one;
// only the latest value of a frame is worth drawing.

export type Schedule = (run: () => void) => unknown

const nextFrame: Schedule = (run) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => run()) : setTimeout(run, 16)

export interface Latest<T> {
  push(value: T): void
  /** Drops a value still waiting for its frame. */
  cancel(): void
}

/** Hands `apply` the latest pushed value, at most once per frame. */
export function latestPerFrame<T>(apply: (value: T) => void, schedule: Schedule = nextFrame): Latest<T> {
  let pending = false
  let value: T
  let live = true
  return {
    push(v) {
      value = v
      if (pending || !live) return
      pending = true
      schedule(() => {
        pending = false
        if (live) apply(value)
      })
    },
    cancel() {
      live = false
    },
  }
}
