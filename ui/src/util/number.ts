/** `x` kept within [lo, hi]. */
export function clamp(x: number, lo = 0, hi = 1): number {
  return Math.min(Math.max(x, lo), hi)
}
