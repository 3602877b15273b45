// The interface's icons as data: 24x24 outline drawings, one list of shapes per
// name. `Icon` turns them into SVG elements; nothing here is markup text.

export type Shape =
  | { path: string }
  | { line: readonly [x1: number, y1: number, x2: number, y2: number] }
  | { circle: readonly [cx: number, cy: number, r: number] }

/** A rounded rectangle as path data. */
function box(x: number, y: number, w: number, h: number, r: number): { path: string } {
  return {
    path: `M${x + r} ${y}h${w - 2 * r}a${r} ${r} 0 0 1 ${r} ${r}v${h - 2 * r}a${r} ${r} 0 0 1 -${r} ${r}`
      + `h-${w - 2 * r}a${r} ${r} 0 0 1 -${r} -${r}v-${h - 2 * r}a${r} ${r} 0 0 1 ${r} -${r}z`,
  }
}

const FOLDER = 'M3 7.5a2 2 0 0 1 2-2h4.2l2 2.3H19a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'
const LENS = { circle: [11, 11, 6.5] } as const
const HANDLE = { line: [15.8, 15.8, 20.5, 20.5] } as const

export const ICONS: Readonly<Record<string, readonly Shape[]>> = {
  sparkle: [{ path: 'M12 3c.6 5 4 8.4 9 9-5 .6-8.4 4-9 9-.6-5-4-8.4-9-9 5-.6 8.4-4 9-9z' }],
  'chevron-right': [{ path: 'M9.5 6l6 6-6 6' }],
  'chevron-left': [{ path: 'M14.5 6l-6 6 6 6' }],
  'chevron-down': [{ path: 'M6 9.5l6 6 6-6' }],
  grid: [box(4, 4, 6.5, 6.5, 1.5), box(13.5, 4, 6.5, 6.5, 1.5), box(4, 13.5, 6.5, 6.5, 1.5), box(13.5, 13.5, 6.5, 6.5, 1.5)],
  columns: [box(3, 5, 18, 14, 2), { line: [12, 5, 12, 19] }],
  image: [box(3, 4, 18, 16, 2), { circle: [8.5, 9.5, 1.8] }, { path: 'M21 15.5l-5-5L5.5 20' }],
  search: [LENS, HANDLE],
  zap: [{ path: 'M13 2.5L4.5 13.5H11l-1 8 8.5-11H12z' }],
  help: [
    { circle: [12, 12, 9] },
    { path: 'M9.6 9.4a2.5 2.5 0 0 1 4.9.7c0 1.7-2.5 2.3-2.5 3.9' },
    { line: [12, 17, 12, 17.01] },
  ],
  sliders: [
    { path: 'M4 7h3M11 7h9M4 12h9M17 12h3M4 17h1M9 17h11' },
    { circle: [9, 7, 2] }, { circle: [15, 12, 2] }, { circle: [7, 17, 2] },
  ],
  check: [{ path: 'M5 12.5l4.5 4.5L19 7.5' }],
  x: [{ path: 'M6.5 6.5l11 11M17.5 6.5l-11 11' }],
  layers: [{ path: 'M12 3.5l9 4.8-9 4.8-9-4.8z' }, { path: 'M3 12.4l9 4.8 9-4.8' }, { path: 'M3 16.4l9 4.8 9-4.8' }],
  star: [{ path: 'M12 3.5l2.6 5.4 5.9.8-4.3 4.1 1.1 5.8L12 16.8l-5.3 2.8 1.1-5.8-4.3-4.1 5.9-.8z' }],
  spray: [
    box(5, 10, 9, 11, 2), { path: 'M7.5 10V7h4v3' }, { line: [9.5, 7, 9.5, 4.5] },
    { path: 'M17 6.5h.01M20 4.5h.01M20 8.5h.01M17 10.5h.01M20 12.5h.01' },
  ],
  sort: [{ path: 'M7 4v16M3.5 16.5L7 20l3.5-3.5M17 20V4M13.5 7.5L17 4l3.5 3.5' }],
  refresh: [
    { path: 'M20 11a8 8 0 0 0-14.4-4.6L4 8' }, { path: 'M4 3.5V8h4.5' },
    { path: 'M4 13a8 8 0 0 0 14.4 4.6L20 16' }, { path: 'M20 20.5V16h-4.5' },
  ],
  info: [{ circle: [12, 12, 9] }, { line: [12, 11, 12, 16.5] }, { line: [12, 7.8, 12, 7.81] }],
  plus: [{ line: [12, 5, 12, 19] }, { line: [5, 12, 19, 12] }],
  trash: [{ path: 'M4 7h16M9.5 7V4.5h5V7M6 7l1 13h10l1-13' }, { line: [10, 11, 10, 16] }, { line: [14, 11, 14, 16] }],
  'arrow-right': [{ path: 'M5 12h14M13 6l6 6-6 6' }],
  'folder-plus': [{ path: FOLDER }, { line: [12, 10.5, 12, 16.5] }, { line: [9, 13.5, 15, 13.5] }],
  folder: [{ path: FOLDER }],
  eye: [{ path: 'M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z' }, { circle: [12, 12, 3] }],
  'eye-off': [
    { path: 'M10.3 5.7A9.6 9.6 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a17 17 0 0 1-2.7 3.4' },
    { path: 'M6.6 6.7C4 8.4 2.5 12 2.5 12S6 18.5 12 18.5a9 9 0 0 0 5-1.5' },
    { path: 'M9.9 9.9a3 3 0 0 0 4.2 4.2' },
    { line: [3.5, 3.5, 20.5, 20.5] },
  ],
  face: [{ circle: [12, 12, 9] }, { path: 'M8.5 14.5a4.5 4.5 0 0 0 7 0' }, { path: 'M9 9.5h.01M15 9.5h.01' }],
  alert: [{ path: 'M10.3 4.3a2 2 0 0 1 3.4 0l7.6 13.2a2 2 0 0 1-1.7 3H4.4a2 2 0 0 1-1.7-3z' }, { line: [12, 9.5, 12, 13.5] }, { line: [12, 17, 12, 17.01] }],
  more: [{ circle: [5.5, 12, 1.2] }, { circle: [12, 12, 1.2] }, { circle: [18.5, 12, 1.2] }],
  'zoom-in': [LENS, HANDLE, { line: [11, 8, 11, 14] }, { line: [8, 11, 14, 11] }],
  keyboard: [box(2.5, 6, 19, 12, 2), { path: 'M6.5 10h.01M10 10h.01M13.5 10h.01M17 10h.01M7.5 14h9' }],
  ban: [{ circle: [12, 12, 9] }, { line: [5.6, 5.6, 18.4, 18.4] }],
  download: [{ path: 'M12 4v11M7 10l5 5 5-5' }, { line: [4.5, 19.5, 19.5, 19.5] }],
  external: [{ path: 'M14 4h6v6M20 4l-9 9' }, { path: 'M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5' }],
  edit: [{ path: 'M4 20h4L19.2 8.8a2 2 0 0 0 0-2.8l-1.2-1.2a2 2 0 0 0-2.8 0L4 16z' }, { line: [13.5, 6.5, 17.5, 10.5] }],
  aperture: [
    { circle: [12, 12, 9] },
    { path: 'M14.3 8l5.7 9.9M9.7 8h11.5M7.4 12l5.7-9.9M9.7 16L4 6.1M14.3 16H2.8M16.6 12l-5.7 9.9' },
  ],
  focus: [
    { path: 'M4 8.5V5a1 1 0 0 1 1-1h3.5M15.5 4H19a1 1 0 0 1 1 1v3.5M20 15.5V19a1 1 0 0 1-1 1h-3.5M8.5 20H5a1 1 0 0 1-1-1v-3.5' },
    { circle: [12, 12, 3] },
  ],
  sun: [
    { circle: [12, 12, 4] },
    { path: 'M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4' },
  ],
  user: [{ circle: [12, 8, 4] }, { path: 'M4.5 20.5a7.5 7.5 0 0 1 15 0' }],
  pin: [{ path: 'M12 21s-7-6.2-7-11.5a7 7 0 0 1 14 0C19 14.8 12 21 12 21z' }, { circle: [12, 9.5, 2.5] }],
}

export const ICON_NAMES: readonly string[] = Object.keys(ICONS)

/** The shapes drawn for `name`; an unknown name draws nothing. */
export function iconShapes(name: string): readonly Shape[] {
  return Object.hasOwn(ICONS, name) ? ICONS[name] : []
}
