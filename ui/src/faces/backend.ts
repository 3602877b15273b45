// Which of the runtime's backends runs the detector. WebGL is fast only on a real GPU: on a software
// rasteriser (Mesa's llvmpipe, SwiftShader) the same photos take ten times longer than the WASM
// backend with SIMD, so there, and where WebGL is missing, the detector runs on WASM.

export type Backend = 'webgl' | 'wasm'

/** Renderer names of software rasterisers, as WebGL reports them. */
const SOFTWARE = /llvmpipe|softpipe|lavapipe|swiftshader|swrast|software|microsoft basic render|gdi generic/i

/** The backend the shell asks for (forced, or WASM on a machine without a GPU), or null. */
export function forcedBackend(value: unknown): Backend | null {
  return value === 'webgl' || value === 'wasm' ? value : null
}

/** The backend for a WebGL renderer name (null: no WebGL), unless one is forced. */
export function chooseBackend(forced: Backend | null, renderer: string | null): Backend {
  if (forced) return forced
  if (renderer == null || SOFTWARE.test(renderer)) return 'wasm'
  return 'webgl'
}

/** The name of the renderer behind the page's WebGL (unmasked where the engine tells it), or null. */
export function webglRenderer(): string | null {
  try {
    const c = document.createElement('canvas')
    const gl = (c.getContext('webgl2') ?? c.getContext('webgl')) as WebGLRenderingContext | null
    if (!gl) return null
    const info = gl.getExtension('WEBGL_debug_renderer_info')
    const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '')
    gl.getExtension('WEBGL_lose_context')?.loseContext()
    return name
  } catch {
    return null
  }
}
