// Owns one canvas's WebGL2 context and draws one edit of one photo in a single pass, with the
// retouch mask as a second texture.
import type { Edit } from '../types'
import { loadBitmap as readBitmap } from '../native/client'
import { FRAGMENT_SHADER, UNIFORM_NAMES, VERTEX_SHADER } from './shaders'
import { bufferSize, MAX_EDGE, outputSize, uniformsFor, type DrawOptions, type Size, type Uniforms } from './uniforms'

export type BitmapLoader = (path: string) => Promise<ImageBitmap>

type UniformName = (typeof UNIFORM_NAMES)[number]

const SAMPLERS: ReadonlySet<UniformName> = new Set(['u_img', 'u_mask'])

function compile(gl: WebGL2RenderingContext, type: number, source: string): WebGLShader {
  const s = gl.createShader(type)
  if (!s) throw new Error('shader não criado')
  gl.shaderSource(s, source)
  gl.compileShader(s)
  if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(s) || 'shader não compila'
    gl.deleteShader(s)
    throw new Error(log)
  }
  return s
}

function link(gl: WebGL2RenderingContext): WebGLProgram {
  const vs = compile(gl, gl.VERTEX_SHADER, VERTEX_SHADER)
  const fs = compile(gl, gl.FRAGMENT_SHADER, FRAGMENT_SHADER)
  const p = gl.createProgram()
  if (!p) throw new Error('programa não criado')
  gl.attachShader(p, vs)
  gl.attachShader(p, fs)
  gl.linkProgram(p)
  gl.deleteShader(vs)
  gl.deleteShader(fs)
  if (!gl.getProgramParameter(p, gl.LINK_STATUS)) {
    const log = gl.getProgramInfoLog(p) || 'programa não liga'
    gl.deleteProgram(p)
    throw new Error(log)
  }
  return p
}

export class Developer {
  readonly canvas: HTMLCanvasElement
  readonly gl: WebGL2RenderingContext
  private readonly program: WebGLProgram
  private readonly buffer: WebGLBuffer | null
  private readonly loc = new Map<UniformName, WebGLUniformLocation | null>()
  private readonly loadBitmap: BitmapLoader
  /** The photo texture; none until a load succeeds. */
  texture: WebGLTexture | null = null
  width = 1
  height = 1
  path: string | null = null
  maskTexture: WebGLTexture | null = null
  maskPath: string | null = null

  constructor(canvas: HTMLCanvasElement, loadBitmap: BitmapLoader = readBitmap) {
    const gl = canvas.getContext('webgl2', { preserveDrawingBuffer: false, premultipliedAlpha: false })
    if (!gl) throw new Error('WebGL2 indisponível')
    this.canvas = canvas
    this.gl = gl
    this.loadBitmap = loadBitmap
    this.program = link(gl)
    gl.useProgram(this.program)

    this.buffer = gl.createBuffer()
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer)
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW)
    const pos = gl.getAttribLocation(this.program, 'a_pos')
    gl.enableVertexAttribArray(pos)
    gl.vertexAttribPointer(pos, 2, gl.FLOAT, false, 0, 0)

    for (const name of UNIFORM_NAMES) this.loc.set(name, gl.getUniformLocation(this.program, name))
  }

  private upload(bmp: ImageBitmap, mipmaps: boolean): WebGLTexture {
    const gl = this.gl
    const tex = gl.createTexture()
    if (!tex) throw new Error('textura não criada')
    gl.bindTexture(gl.TEXTURE_2D, tex)
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, bmp)
    if (mipmaps) gl.generateMipmap(gl.TEXTURE_2D)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, mipmaps ? gl.LINEAR_MIPMAP_LINEAR : gl.LINEAR)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE)
    return tex
  }

  /** Reads, decodes and uploads the photo with its mipmaps; a failure keeps the previous texture. */
  async load(path: string): Promise<void> {
    if (path === this.path) return
    const bmp = await this.loadBitmap(path)
    try {
      const tex = this.upload(bmp, true)
      if (this.texture) this.gl.deleteTexture(this.texture)
      this.texture = tex
      this.width = bmp.width
      this.height = bmp.height
      this.path = path
    } finally {
      bmp.close()
    }
  }

  /** Replaces the mask; null removes it. The path is recorded before the read, so a bad mask is not tried again. */
  async loadMask(path: string | null): Promise<void> {
    if (path === this.maskPath) return
    if (this.maskTexture) this.gl.deleteTexture(this.maskTexture)
    this.maskTexture = null
    this.maskPath = path
    if (path == null) return
    const bmp = await this.loadBitmap(path)
    try {
      const tex = this.upload(bmp, false)
      // a later call has replaced this one meanwhile
      if (this.maskPath !== path) this.gl.deleteTexture(tex)
      else this.maskTexture = tex
    } finally {
      bmp.close()
    }
  }

  outputSize(edit: Edit | null | undefined, before = false): Size {
    return outputSize(this.width, this.height, edit, before)
  }

  draw(edit: Edit | null | undefined, o: DrawOptions = {}): void {
    if (!this.texture) return
    const gl = this.gl
    const before = o.before ?? false
    const out = bufferSize(this.outputSize(edit, before), o.maxEdge ?? MAX_EDGE)
    if (this.canvas.width !== out.w || this.canvas.height !== out.h) {
      this.canvas.width = out.w
      this.canvas.height = out.h
    }
    gl.viewport(0, 0, out.w, out.h)

    const u = uniformsFor(edit, this.width, this.height, {
      before, split: o.split ?? -1, faceW: o.faceW ?? 0, mask: this.maskTexture != null,
    })
    this.setUniforms(u)
    gl.activeTexture(gl.TEXTURE1)
    gl.bindTexture(gl.TEXTURE_2D, u.u_hasMask ? this.maskTexture : this.texture)
    gl.activeTexture(gl.TEXTURE0)
    gl.bindTexture(gl.TEXTURE_2D, this.texture)
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4)
  }

  private setUniforms(u: Uniforms): void {
    const gl = this.gl
    for (const name of UNIFORM_NAMES) {
      const at = this.loc.get(name) ?? null
      const v = u[name]
      if (typeof v === 'boolean' || SAMPLERS.has(name)) gl.uniform1i(at, Number(v))
      else if (typeof v === 'number') gl.uniform1f(at, v)
      else if (v.length === 2) gl.uniform2fv(at, v)
      else if (v.length === 3) gl.uniform3fv(at, v)
      else gl.uniform4fv(at, v)
    }
  }

  /** Frees both textures and drops the context, so that many editors never reach the browser's limit. */
  dispose(): void {
    const gl = this.gl
    if (this.texture) gl.deleteTexture(this.texture)
    if (this.maskTexture) gl.deleteTexture(this.maskTexture)
    this.texture = null
    this.maskTexture = null
    gl.deleteBuffer(this.buffer)
    gl.deleteProgram(this.program)
    gl.getExtension('WEBGL_lose_context')?.loseContext()
  }
}
