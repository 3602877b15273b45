// The partner's animated logo as a small vector-animation document of our own:
// 30 frames per second, frames 0 to 90, a 1920 by 1920 canvas, shape layers only.
type Rgb = [number, number, number]

const key = (t: number, s: number[]) => ({ t, s, i: { x: [0.42], y: [1] }, o: { x: [0.58], y: [0] } })

function ring(name: string, index: number, color: Rgb, size: number, delay: number) {
  return {
    ddd: 0,
    ind: index,
    ty: 4,
    nm: name,
    sr: 1,
    ks: {
      o: { a: 1, k: [key(delay, [0]), key(delay + 20, [100]), { t: 90, s: [100] }] },
      r: { a: 1, k: [key(delay, [0]), { t: 90, s: [180] }] },
      p: { a: 0, k: [960, 960, 0] },
      a: { a: 0, k: [0, 0, 0] },
      s: { a: 1, k: [key(delay, [40, 40, 100]), key(delay + 30, [100, 100, 100]), { t: 90, s: [100, 100, 100] }] },
    },
    ao: 0,
    shapes: [
      {
        ty: 'gr',
        nm: name + ' shape',
        it: [
          { ty: 'rc', nm: 'box', d: 1, s: { a: 0, k: [size, size] }, p: { a: 0, k: [0, 0] }, r: { a: 0, k: size / 4 } },
          { ty: 'st', nm: 'stroke', c: { a: 0, k: [...color, 1] }, o: { a: 0, k: 100 }, w: { a: 0, k: 48 }, lc: 2, lj: 2 },
          { ty: 'tr', p: { a: 0, k: [0, 0] }, a: { a: 0, k: [0, 0] }, s: { a: 0, k: [100, 100] }, r: { a: 0, k: 0 }, o: { a: 0, k: 100 } },
        ],
      },
    ],
    ip: 0,
    op: 90,
    st: 0,
    bm: 0,
  }
}

export function logoAnimation(name: string, colors: [Rgb, Rgb, Rgb]) {
  return {
    v: '5.5.2',
    fr: 30,
    ip: 0,
    op: 90,
    w: 1920,
    h: 1920,
    nm: name,
    ddd: 0,
    assets: [] as unknown[],
    layers: [ring('outer', 1, colors[0], 1400, 0), ring('middle', 2, colors[1], 960, 10), ring('inner', 3, colors[2], 520, 20)],
  }
}
