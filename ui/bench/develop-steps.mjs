// The preview renderer's and the mask builder's timings, as page functions that either engine runs:
// `run(fn, arg)` evaluates the self-contained `fn` of one argument in the page and gives its result.
// `cache` is a folder the page may read, holding p0..p5.jpg (1920x1280), five.jpg (a photo with five
// faces) and small.png (480x320). Prints figures, asserts nothing.
import { copyFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { encode } from 'fast-png'

const DEMO = fileURLToPath(new URL('../node_modules/@vladmandic/face-api/demo/', import.meta.url))

/** Fills `cache` with the files the timings read. */
export function prepareFiles(cache) {
  for (let i = 0; i < 6; i++) copyFileSync(join(DEMO, 'sample1.jpg'), join(cache, `p${i}.jpg`))
  copyFileSync(join(DEMO, 'sample5.jpg'), join(cache, 'five.jpg'))
  // the slider runs on a small preview, so that a software renderer still gives many frames
  const w = 480, h = 320, data = new Uint8Array(w * h * 4)
  for (let i = 0; i < w * h; i++) data.set([(i * 13) % 256, (i >> 9) % 256, 90, 255], i * 4)
  writeFileSync(join(cache, 'small.png'), encode({ width: w, height: h, data, channels: 4, depth: 8 }))
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

export async function developTimings(run, cache) {
  const draws = await run(async () => {
    const { Developer } = window.__qxTest.develop
    const W = 2048, H = 1365
    const data = new Uint8ClampedArray(W * H * 4)
    for (let i = 0; i < W * H; i++) data.set([(i * 13) % 256, (i >> 11) % 256, (i * 7) % 256, 255], i * 4)
    const bitmap = () => createImageBitmap(new ImageData(data, W, H))
    const dev = new Developer(document.createElement('canvas'), bitmap)
    await dev.load('p')
    await dev.loadMask('m')
    const gl = dev.gl
    const px = new Uint8Array(4)
    const time = (draw) => {
      const out = []
      for (let r = 0; r < 7; r++) {
        const t0 = performance.now()
        for (let i = 0; i < 5; i++) draw(i)
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px)
        out.push((performance.now() - t0) / 5)
      }
      return out
    }
    const typical = (i) => dev.draw({ exposure: 0.35 + i * 0.01, contrast: 15, temp: 20, vibrance: 30 })
    const heavy = (i) => dev.draw({ exposure: 0.35 + i * 0.01, contrast: 15, temp: 20, vibrance: 30, clarity: 40, skin: 60, eyeBags: 50, teeth: 40, eyes: 30 }, { faceW: 0.2 })
    const t = time(typical)
    const h = time(heavy)

    // a pass-through shader on a context of its own, same texture size and output
    const c2 = document.createElement('canvas')
    c2.width = W
    c2.height = H
    const g = c2.getContext('webgl2', { preserveDrawingBuffer: false, premultipliedAlpha: false })
    const sh = (type, src) => { const s = g.createShader(type); g.shaderSource(s, src); g.compileShader(s); return s }
    const prog = g.createProgram()
    g.attachShader(prog, sh(g.VERTEX_SHADER, '#version 300 es\nin vec2 a_pos; out vec2 v; void main(){ v = a_pos*0.5+0.5; gl_Position = vec4(a_pos,0.,1.); }'))
    g.attachShader(prog, sh(g.FRAGMENT_SHADER, '#version 300 es\nprecision highp float; in vec2 v; out vec4 o; uniform sampler2D u_img; void main(){ o = vec4(texture(u_img, v).rgb, 1.); }'))
    g.linkProgram(prog)
    g.useProgram(prog)
    g.bindBuffer(g.ARRAY_BUFFER, g.createBuffer())
    g.bufferData(g.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), g.STATIC_DRAW)
    g.enableVertexAttribArray(0)
    g.vertexAttribPointer(0, 2, g.FLOAT, false, 0, 0)
    const tex = g.createTexture()
    g.bindTexture(g.TEXTURE_2D, tex)
    const bmp = await bitmap()
    g.texImage2D(g.TEXTURE_2D, 0, g.RGBA8, g.RGBA, g.UNSIGNED_BYTE, bmp)
    g.generateMipmap(g.TEXTURE_2D)
    g.texParameteri(g.TEXTURE_2D, g.TEXTURE_MIN_FILTER, g.LINEAR_MIPMAP_LINEAR)
    g.viewport(0, 0, W, H)
    const p = []
    for (let r = 0; r < 7; r++) {
      const t0 = performance.now()
      for (let i = 0; i < 5; i++) g.drawArrays(g.TRIANGLE_STRIP, 0, 4)
      g.readPixels(0, 0, 1, 1, g.RGBA, g.UNSIGNED_BYTE, px)
      p.push((performance.now() - t0) / 5)
    }
    const renderer = gl.getParameter(gl.RENDERER)
    g.getExtension('WEBGL_lose_context')?.loseContext()
    dev.dispose()
    return { typical: t, heavy: h, pass: p, renderer }
  })
  const [t, h, p] = [median(draws.typical), median(draws.heavy), median(draws.pass)]
  console.log(`renderer: ${draws.renderer}`)
  console.log(`draw 2048x1365, typical edit: ${t.toFixed(2)} ms; pass-through ${p.toFixed(2)} ms; ratio ${(t / p).toFixed(2)} (bound 3)`)
  console.log(`draw 2048x1365, clarity and retouch: ${h.toFixed(2)} ms; ratio ${(h / p).toFixed(2)} (bound 5)`)

  const loads = await run(async (dir) => {
    const { Developer } = window.__qxTest.develop
    const dev = new Developer(document.createElement('canvas'))
    const load = [], decode = []
    for (let i = 0; i < 6; i++) {
      const path = `${dir}/p${i}.jpg`
      let t0 = performance.now()
      const bmp = await window.__qxTest.loadBitmap(path)
      bmp.close()
      decode.push(performance.now() - t0)
      t0 = performance.now()
      await dev.load(path)
      dev.gl.finish()
      load.push(performance.now() - t0)
    }
    dev.dispose()
    return { load, decode }
  }, cache)
  const [l, d] = [median(loads.load), median(loads.decode)]
  console.log(`load of a 1920x1280 preview (read, decode, upload, mipmaps): ${l.toFixed(1)} ms; bare decode ${d.toFixed(1)} ms; ratio ${(l / d).toFixed(2)} (bound 2)`)

  const slider = await run(async (preview) => {
    const { Developer, mount } = window.__qxTest.develop
    let draws = 0
    const draw = Developer.prototype.draw
    Developer.prototype.draw = function (...args) { draws++; return draw.apply(this, args) }
    const m = mount({ photo: { id: 'p', name: 'p', relPath: 'p', preview }, edit: { exposure: 0 } })
    while (!m.events.ready) await new Promise((r) => setTimeout(r, 10))
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    draws = 0
    let changed = false, framesWithChange = 0, frames = 0, moves = 0
    const t0 = performance.now()
    const tick = () => {
      frames++
      if (changed) framesWithChange++
      changed = false
      if (performance.now() - t0 < 3000) requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
    const move = setInterval(() => {
      if (performance.now() - t0 >= 2990) return
      m.props.edit = { exposure: Math.sin(moves++ / 20) }
      changed = true
    }, 4)
    await new Promise((r) => setTimeout(r, 3100))
    clearInterval(move)
    Developer.prototype.draw = draw
    m.unmount()
    return { draws, framesWithChange, frames, moves }
  }, join(cache, 'small.png'))
  console.log(`slider, 480x320 preview for 3 s: ${slider.moves} moves, ${slider.frames} frames, ${slider.framesWithChange} with a change, ${slider.draws} draws`)

  await run(() => window.__qxTest.loadModels())
  const faces = await run((p) => window.__qxTest.detectFaces({ preview: p }, true), join(cache, 'five.jpg'))
  const masks = await run(async (faces) => {
    const out = []
    for (let i = 0; i < 7; i++) {
      const t0 = performance.now()
      const png = await window.__qxTest.mask.buildMask({ faces, width: 1920, height: 1280 })
      out.push({ ms: performance.now() - t0, bytes: png.length })
    }
    return out
  }, faces)
  console.log(`buildMask, ${faces.length} faces, PNG included: ${median(masks.map((m) => m.ms)).toFixed(1)} ms (${masks[0].bytes} bytes; bound 200 ms in the window)`)
}
