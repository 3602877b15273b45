import { describe, expect, it } from 'vitest'
import { createSSRApp, h } from 'vue'
import { renderToString } from 'vue/server-renderer'
import Icon from '../../src/components/Icon.vue'
import { ICON_NAMES, ICONS } from '../../src/components/icons'

const NAMES = [
  'sparkle', 'chevron-right', 'chevron-left', 'chevron-down', 'grid', 'columns', 'image', 'search', 'zap', 'help',
  'sliders', 'check', 'x', 'layers', 'star', 'spray', 'sort', 'refresh', 'info', 'plus', 'trash', 'arrow-right',
  'folder-plus', 'folder', 'eye', 'eye-off', 'face', 'alert', 'more', 'zoom-in', 'keyboard', 'ban', 'download',
  'external', 'edit', 'aperture', 'focus', 'sun', 'user', 'pin',
]

const render = (props: { name: string; size?: number; stroke?: number }) => renderToString(createSSRApp({ render: () => h(Icon, props) }))

describe('icons', () => {
  it('has exactly the forty names, each drawing something inside the 24-unit box', () => {
    expect([...ICON_NAMES].sort()).toEqual([...NAMES].sort())
    for (const name of NAMES) {
      const shapes = ICONS[name]
      expect(shapes.length, name).toBeGreaterThan(0)
      for (const s of shapes) {
        const numbers = 'path' in s ? [] : 'line' in s ? [...s.line] : [s.circle[0] - s.circle[2], s.circle[1] - s.circle[2], s.circle[0] + s.circle[2], s.circle[1] + s.circle[2]]
        for (const n of numbers) expect(n >= 0 && n <= 24, `${name} ${n}`).toBe(true)
        if ('path' in s) expect(s.path, name).toMatch(/^M[\d.]/)
      }
    }
  })

  it('renders an outline SVG of the asked size and stroke', async () => {
    const html = await render({ name: 'search', size: 24, stroke: 1.6 })
    expect(html).toMatch(/^<svg /)
    for (const attr of ['width="24"', 'height="24"', 'viewBox="0 0 24 24"', 'fill="none"', 'stroke="currentColor"',
      'stroke-width="1.6"', 'stroke-linecap="round"', 'stroke-linejoin="round"', 'aria-hidden="true"']) {
      expect(html).toContain(attr)
    }
    expect(html).toContain('<circle cx="11" cy="11" r="6.5"></circle><line x1="15.8"')
  })

  it('defaults to 16 px and stroke 2, and draws an empty square for an unknown name', async () => {
    for (const name of ['nope', 'constructor', '']) {
      const html = await render({ name })
      expect(html).toMatch(/^<svg [^>]*width="16" height="16"[^>]*stroke-width="2"[^>]*><\/svg>$/)
    }
  })
})
