// The native develop chain in 32-bit floats, operation for operation (src/develop/pixel.hpp):
// every product, sum and power rounded to float as the C++ code does. It predicts what the
// shader draws for any samples and output position; the shader itself may differ by 1.
import type { Edit } from '../../src/types'

const f = Math.fround
const add = (a: number, b: number) => f(a + b)
const sub = (a: number, b: number) => f(a - b)
const mul = (a: number, b: number) => f(a * b)
const div = (a: number, b: number) => f(a / b)

const GAMMA = f(2.2)
const INV_GAMMA = f(0.454545438)
const K = (v: number) => f(v)

const max0 = (x: number) => (x > 0 ? x : 0)
const clamp01 = (x: number) => (x > 0 ? (x < 1 ? x : 1) : 0)
const lin = (x: number) => f(Math.pow(max0(x), GAMMA))
const enc = (x: number) => f(Math.pow(max0(x), INV_GAMMA))

export type Rgb = [number, number, number]

function luma([r, g, b]: Rgb): number {
  return add(add(mul(K(0.2126), r), mul(K(0.7152), g)), mul(K(0.0722), b))
}

function smoothstep(e0: number, e1: number, x: number): number {
  const t = clamp01(div(sub(x, K(e0)), sub(K(e1), K(e0))))
  return mul(mul(t, t), sub(3, mul(2, t)))
}

export interface Params {
  gains: Rgb
  expGain: number
  contrast: number
  highlights: number
  shadows: number
  whites: number
  blacks: number
  vibrance: number
  saturation: number
  clarity: number
  vignette: number
  skin: number
  eyeBags: number
  teeth: number
  eyes: number
  grayscale: boolean
}

export function params(e: Edit): Params {
  const v = (x: number | null | undefined) => f(x ?? 0)
  const per100 = (x: number | null | undefined) => div(v(x), 100)
  const t = per100(e.temp)
  const n = per100(e.tint)
  return {
    gains: [add(1, mul(t, K(0.3))), sub(1, mul(n, K(0.25))), sub(1, mul(t, K(0.3)))],
    expGain: f(2 ** v(e.exposure)),
    contrast: per100(e.contrast),
    highlights: per100(e.highlights),
    shadows: per100(e.shadows),
    whites: per100(e.whites),
    blacks: per100(e.blacks),
    vibrance: per100(e.vibrance),
    saturation: per100(e.saturation),
    clarity: per100(e.clarity),
    vignette: per100(e.vignette),
    skin: per100(e.skin),
    eyeBags: per100(e.eyeBags),
    teeth: per100(e.teeth),
    eyes: per100(e.eyes),
    grayscale: !!e.grayscale,
  }
}

function graded(c: Rgb, p: Params): Rgb {
  return c.map((x, i) => enc(mul(mul(lin(x), p.gains[i]), p.expGain))) as Rgb
}

/** Samples of one output pixel, colours in 0..1 as float. */
export interface Samples {
  src: Rgb
  blur: Rgb
  retouch?: { face: Rgb; coarse: Rgb; maskLeft: Rgb; maskRight: number }
  /** Offset of the pixel centre from the output centre, as fractions of the output size. */
  du: number
  dv: number
}

function retouch(c: Rgb, p: Params, s: NonNullable<Samples['retouch']>): Rgb {
  const face = graded(s.face, p)
  {
    const cr = sub(sub(mul(K(0.5), c[0]), mul(K(0.4187), c[1])), mul(K(0.0813), c[2]))
    const cb = add(sub(mul(K(-0.1687), c[0]), mul(K(0.3313), c[1])), mul(K(0.5), c[2]))
    const prob = mul(smoothstep(0.005, 0.04, cr), sub(1, smoothstep(0, 0.05, cb)))
    const amount = mul(mul(prob, p.skin), s.maskLeft[0])
    const d = c.map((x, i) => sub(x, face[i])) as Rgb
    const keep = sub(1, smoothstep(0.06, 0.16, Math.abs(luma(d))))
    const k = mul(mul(K(0.9), amount), keep)
    if (amount > 0) c = c.map((x, i) => sub(x, mul(k, d[i]))) as Rgb
  }
  {
    const amount = mul(p.eyeBags, s.maskLeft[1])
    const y = luma(c)
    const lift = mul(mul(max0(sub(luma(graded(s.coarse, p)), y)), amount), K(1.1))
    const k = mul(K(0.15), amount)
    const grey = add(y, lift)
    if (amount > 0) c = c.map((x) => { const l = add(x, lift); return add(l, mul(k, sub(grey, l))) }) as Rgb
  }
  {
    const y = luma(c)
    const amount = mul(mul(smoothstep(0.25, 0.45, y), p.teeth), s.maskLeft[2])
    const k = mul(K(0.7), amount)
    const target = mul(K(1.06), y)
    if (amount > 0) c = c.map((x) => add(x, mul(k, sub(target, x)))) as Rgb
  }
  {
    const amount = mul(p.eyes, s.maskRight)
    if (amount > 0) c = c.map((x, i) => add(x, mul(amount, add(mul(K(0.6), sub(x, face[i])), K(0.03))))) as Rgb
  }
  return c
}

/** The output bytes of one pixel. */
export function developPixel(p: Params, s: Samples): Rgb {
  let c = graded(s.src, p)
  if (s.retouch) c = retouch(c, p, s.retouch)
  if (p.clarity !== 0) {
    const y = clamp01(luma(c))
    const yb = clamp01(luma(graded(s.blur, p)))
    const t = sub(mul(2, y), 1)
    const delta = mul(mul(mul(p.clarity, sub(y, yb)), K(1.2)), sub(1, mul(t, t)))
    c = c.map((x) => add(x, delta)) as Rgb
  }
  {
    const y = clamp01(luma(c))
    let d = 0
    if (p.highlights !== 0) d = add(d, mul(mul(K(0.25), p.highlights), smoothstep(0.4, 1, y)))
    if (p.shadows !== 0) d = add(d, mul(mul(K(0.25), p.shadows), sub(1, smoothstep(0, 0.6, y))))
    if (p.whites !== 0) d = add(d, mul(mul(K(0.15), p.whites), smoothstep(0.7, 1, y)))
    if (p.blacks !== 0) d = add(d, mul(mul(K(0.12), p.blacks), sub(1, smoothstep(0, 0.3, y))))
    const k = add(1, mul(K(0.5), p.contrast))
    c = c.map((x) => add(mul(sub(add(x, d), K(0.5)), k), K(0.5))) as Rgb
  }
  {
    const y = luma(c)
    if (p.grayscale) {
      c = [y, y, y]
    } else {
      const hi = Math.max(c[0], c[1], c[2])
      const lo = Math.min(c[0], c[1], c[2])
      const s01 = clamp01(sub(hi, lo))
      const k = mul(add(1, mul(p.vibrance, sub(1, s01))), add(1, p.saturation))
      c = c.map((x) => add(y, mul(sub(x, y), k))) as Rgb
    }
  }
  if (p.vignette !== 0) {
    const rho = mul(f(Math.sqrt(add(mul(s.du, s.du), mul(s.dv, s.dv)))), K(1.41421354))
    const m = add(1, mul(mul(K(0.7), p.vignette), smoothstep(0.35, 1, rho)))
    c = c.map((x) => mul(x, m)) as Rgb
  }
  return c.map((x) => Math.floor(add(mul(clamp01(x), 255), 0.5))) as Rgb
}

/** One row of the shared case table. */
export interface ChainCase {
  name: string
  origin: string
  settings: Edit
  src: Rgb
  blur?: Rgb
  du?: number
  dv?: number
  retouch?: { face: Rgb; coarse: Rgb; maskLeft: Rgb; maskRight: number }
  expect: Rgb
}

const unit = (c: Rgb): Rgb => c.map((b) => div(b, 255)) as Rgb

/** The samples of a case as the native tests read them. */
export function caseSamples(k: ChainCase): Samples {
  const r = k.retouch
  return {
    src: unit(k.src),
    blur: unit(k.blur ?? k.src),
    du: f(k.du ?? 0),
    dv: f(k.dv ?? 0),
    retouch: r && { face: unit(r.face), coarse: unit(r.coarse), maskLeft: unit(r.maskLeft), maskRight: div(r.maskRight, 255) },
  }
}
