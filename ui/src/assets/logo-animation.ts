// The partner's animated logo as a vector-animation document of our own:
// 30 frames per second, frames 0 to 90, a 1920 by 1920 canvas and one shape
// layer. The six letters rise into place between frames 0 and 65, then a
// white accent dot appears. Everything stays inside the visible crop of the
// square (x 140 to 1776, y 588 to 1338).

type Point = [number, number]

/** The letters as polygons in a 220 by 400 box; a second polygon is a hole. */
const GLYPHS: Point[][][] = [
  // M
  [[[0, 400], [0, 0], [60, 0], [110, 180], [160, 0], [220, 0], [220, 400], [160, 400], [160, 150], [125, 280], [95, 280], [60, 150], [60, 400]]],
  // O
  [[[40, 0], [180, 0], [220, 40], [220, 360], [180, 400], [40, 400], [0, 360], [0, 40]], [[60, 60], [160, 60], [160, 340], [60, 340]]],
  // V
  [[[0, 0], [60, 0], [110, 300], [160, 0], [220, 0], [140, 400], [80, 400]]],
  // E
  [[[0, 0], [220, 0], [220, 60], [60, 60], [60, 170], [190, 170], [190, 230], [60, 230], [60, 340], [220, 340], [220, 400], [0, 400]]],
  // L
  [[[0, 0], [60, 0], [60, 340], [220, 340], [220, 400], [0, 400]]],
  // A
  [[[0, 400], [80, 0], [140, 0], [220, 400], [160, 400], [145, 310], [75, 310], [60, 400]], [[85, 250], [135, 250], [110, 110]]],
]

export const LETTER_TOP = 760
export const LETTER_LEFT = 200
export const LETTER_STEP = 260
/** How far below its place a letter starts. */
export const RISE = 120
export const ACCENT = { x: 1700, y: 690, r: 34 }

const ease = { i: { x: [0.2], y: [1] }, o: { x: [0.6], y: [0] } }

function rgba(hex: string): number[] {
  const n = parseInt(hex.slice(1), 16)
  return [(n >> 16) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255, 1]
}

function path(points: Point[]) {
  const zeros = points.map(() => [0, 0])
  return { ty: 'sh', d: 1, ks: { a: 0, k: { c: true, v: points, i: zeros, o: zeros } } }
}

function transform(p: unknown, o: unknown) {
  return { ty: 'tr', p, a: { a: 0, k: [0, 0] }, s: { a: 0, k: [100, 100] }, r: { a: 0, k: 0 }, o }
}

function letter(index: number, polygons: Point[][], fill: number[]) {
  const x = LETTER_LEFT + index * LETTER_STEP
  const start = index * 6
  const end = 35 + index * 6
  return {
    ty: 'gr',
    nm: 'letter ' + (index + 1),
    it: [
      ...polygons.map(path),
      { ty: 'fl', c: { a: 0, k: fill }, o: { a: 0, k: 100 }, r: 2 },
      transform(
        { a: 1, k: [{ t: start, s: [x, LETTER_TOP + RISE], ...ease }, { t: end, s: [x, LETTER_TOP] }] },
        { a: 1, k: [{ t: start, s: [0], ...ease }, { t: end, s: [100] }] },
      ),
    ],
  }
}

function accent() {
  const { x, y, r } = ACCENT
  return {
    ty: 'gr',
    nm: 'accent',
    it: [
      { ty: 'el', d: 1, p: { a: 0, k: [0, 0] }, s: { a: 0, k: [2 * r, 2 * r] } },
      { ty: 'fl', c: { a: 0, k: [1, 1, 1, 1] }, o: { a: 0, k: 100 }, r: 1 },
      transform({ a: 0, k: [x, y] }, { a: 1, k: [{ t: 60, s: [0], ...ease }, { t: 72, s: [100] }] }),
    ],
  }
}

export function logoAnimation(name: string, letterFill: string) {
  const fill = rgba(letterFill)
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
    layers: [
      {
        ddd: 0,
        ind: 1,
        ty: 4,
        nm: 'wordmark',
        sr: 1,
        ks: {
          o: { a: 0, k: 100 },
          r: { a: 0, k: 0 },
          p: { a: 0, k: [0, 0, 0] },
          a: { a: 0, k: [0, 0, 0] },
          s: { a: 0, k: [100, 100, 100] },
        },
        ao: 0,
        shapes: [...GLYPHS.map((g, i) => letter(i, g, fill)), accent()],
        ip: 0,
        op: 90,
        st: 0,
        bm: 0,
      },
    ],
  }
}
