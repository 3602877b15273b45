// Redraw requests coalesced to one call per animation frame. The frame functions are passed in,
// so that the rule is tested without a browser.

export interface FrameClock {
  request(cb: () => void): number
  cancel(id: number): void
}

export const animationFrames: FrameClock = {
  request: (cb) => requestAnimationFrame(cb),
  cancel: (id) => cancelAnimationFrame(id),
}

export interface Redraw {
  /** Cancels the pending frame and asks for a new one. */
  request(): void
  /** Drops the pending frame, if any. */
  cancel(): void
}

export function frameScheduler(run: () => void, clock: FrameClock = animationFrames): Redraw {
  let pending: number | null = null
  const cancel = () => {
    if (pending != null) clock.cancel(pending)
    pending = null
  }
  return {
    request() {
      cancel()
      pending = clock.request(() => {
        pending = null
        run()
      })
    },
    cancel,
  }
}
