// DevelopCanvas on its own, outside any screen, for automated runs: a box of the given size over
// the page, the component's properties reactive, its events counted.
import { createApp, h, reactive } from 'vue'
import type { Edit, Photo } from '../types'
import DevelopCanvas from './DevelopCanvas.vue'

export interface CanvasProps {
  photo: Photo
  edit?: Edit | null
  before?: boolean
  split?: number | null
  zoom?: boolean
}

export interface MountedCanvas {
  props: CanvasProps
  root: HTMLElement
  events: { ready: number; errors: string[] }
  unmount(): void
}

export function mountDevelopCanvas(props: CanvasProps, size = { w: 900, h: 600 }): MountedCanvas {
  const root = document.createElement('div')
  root.style.cssText = `position:fixed;left:0;top:0;width:${size.w}px;height:${size.h}px;z-index:10000;background:#000`
  document.body.appendChild(root)
  const state = reactive({ ...props }) as CanvasProps
  const events = reactive({ ready: 0, errors: [] as string[] })
  const app = createApp({
    render: () => h(DevelopCanvas, {
      ...state,
      onReady: () => { events.ready++ },
      onError: (e: unknown) => { events.errors.push(e instanceof Error ? e.message : String(e)) },
    }),
  })
  app.mount(root)
  return {
    props: state, root, events,
    unmount() {
      app.unmount()
      root.remove()
    },
  }
}
