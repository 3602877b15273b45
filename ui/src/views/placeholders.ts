// The main interface's screens by name. A screen whose file is not in views/
// yet is an empty element that names itself, so the frame has its places.
import { defineComponent, h, type Component } from 'vue'

export const SCREEN_NAMES = ['HomeView', 'AlbumView', 'Sidebar', 'EditPanel', 'ExportModal', 'CullModal', 'Modals'] as const
export type ScreenName = (typeof SCREEN_NAMES)[number]

const found = import.meta.glob<Component>('./{HomeView,AlbumView,Sidebar,EditPanel,ExportModal,CullModal,Modals}.vue', {
  eager: true,
  import: 'default',
})

function placeholder(name: string): Component {
  return defineComponent({ name, render: () => h('div', { class: 'placeholder', 'data-screen': name }, name) })
}

export const screens = Object.fromEntries(
  SCREEN_NAMES.map((n) => [n, found[`./${n}.vue`] ?? placeholder(n)]),
) as Record<ScreenName, Component>
