// The application's icon, our own drawing: a white rounded square with orange
// viewfinder corners, an orange sparkle and a violet aperture disc.

const ORANGE = '#FF5F00'
const VIOLET = '#6B2EFF'

/** An open viewfinder corner: 10 straight, a quarter circle of 18, 10 straight. */
function corner(x: number, y: number, dx: 1 | -1, dy: 1 | -1): string {
  const sweep = dx * dy > 0 ? 1 : 0
  return `M${x} ${y + dy * 28}v${-dy * 10}a18 18 0 0 ${sweep} ${dx * 18} ${-dy * 18}h${dx * 10}`
}

/** The aperture's six gaps: straight cuts at 60-degree steps, each tangent to an inner hexagon. */
function gaps(): string {
  const out: string[] = []
  for (let k = 0; k < 6; k++) {
    const a = (k * Math.PI) / 3
    const dir = [Math.cos(a), Math.sin(a)]
    const normal = [-dir[1], dir[0]]
    const x = 60 + 9 * normal[0] - 6 * dir[0]
    const y = 60 + 9 * normal[1] - 6 * dir[1]
    const f = (v: number) => v.toFixed(2)
    out.push(`M${f(x)} ${f(y)}l${f(46 * dir[0])} ${f(46 * dir[1])}`)
  }
  return out.join('')
}

export const APP_ICON_SVG = [
  '<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">',
  '<rect width="1024" height="1024" rx="230.4" fill="#fff"/>',
  '<g transform="translate(153.6 153.6) scale(5.9733)">',
  `<path d="${corner(4.5, 4.5, 1, 1)}${corner(4.5, 115.5, 1, -1)}${corner(115.5, 115.5, -1, -1)}" fill="none" stroke="${ORANGE}" stroke-width="9" stroke-linecap="round" stroke-linejoin="round"/>`,
  `<path d="M98 6Q100.6 19.4 114 22Q100.6 24.6 98 38Q95.4 24.6 82 22Q95.4 19.4 98 6Z" fill="${ORANGE}"/>`,
  '<mask id="cut"><rect width="120" height="120" fill="#fff"/>',
  `<path d="${gaps()}" stroke="#000" stroke-width="3.2"/></mask>`,
  `<circle cx="60" cy="60" r="27" fill="${VIOLET}" mask="url(#cut)"/>`,
  '</g></svg>',
].join('')

/** The icon as a data URL for image elements. */
export const appIcon = 'data:image/svg+xml,' + encodeURIComponent(APP_ICON_SVG)
