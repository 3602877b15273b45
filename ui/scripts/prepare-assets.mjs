// Before the Vite build: copies the three face models from the npm package into public/models and
// the runtime's WASM binaries (of the very version the face library bundles) into public/wasm, and
// makes our own pictures (login mosaic, logos) with the art generator when they are missing, and
// rasterises the application icon's drawing into the favicon, which the window uses as its icon too.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { transformSync } from 'esbuild'
import { execFileSync } from 'node:child_process'
import { dirname, join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const ui = join(dirname(fileURLToPath(import.meta.url)), '..')
const models = join(ui, 'public', 'models')
const pkg = join(ui, 'node_modules', '@vladmandic', 'face-api', 'model')
mkdirSync(models, { recursive: true })
for (const m of ['tiny_face_detector_model', 'face_landmark_68_model', 'face_recognition_model']) {
  for (const f of [`${m}-weights_manifest.json`, `${m}.bin`]) copyFileSync(join(pkg, f), join(models, f))
}

// The WASM binaries must come from the release of the runtime that the face library has inside:
// another release's binaries do not fit its glue code.
const { version: bundled } = await import(pathToFileURL(join(pkg, '..', 'dist', 'tfjs.version.js')).href)
const wasmPkg = join(ui, 'node_modules', '@tensorflow', 'tfjs-backend-wasm')
const { version: wasmVersion } = JSON.parse(readFileSync(join(wasmPkg, 'package.json'), 'utf8'))
if (wasmVersion !== bundled['tfjs-backend-wasm']) {
  console.error(`prepare-assets: @tensorflow/tfjs-backend-wasm is ${wasmVersion}, the face library bundles ${bundled['tfjs-backend-wasm']}`)
  process.exit(1)
}
const wasm = join(ui, 'public', 'wasm')
mkdirSync(wasm, { recursive: true })
// With SIMD, and without for an engine that lacks it; one thread each (the face workers are the threads).
for (const f of ['tfjs-backend-wasm-simd.wasm', 'tfjs-backend-wasm.wasm']) copyFileSync(join(wasmPkg, 'dist', f), join(wasm, f))

const art = process.env.QX_ART
const made = [join(ui, 'src', 'assets', 'vorn_logodark.png'), join(ui, 'src', 'assets', 'login', '28.jpg')]
if (art) {
  execFileSync(art, [join(ui, 'src', 'assets'), join(ui, 'public')], { stdio: 'inherit' })
} else if (!made.every(existsSync)) {
  console.error('prepare-assets: the pictures are missing; build through CMake or set QX_ART to the qx-art program')
  process.exit(1)
}

// One drawing: the page's appIcon constant, rasterised by rsvg-convert (Debian's librsvg2-bin).
const { code } = transformSync(readFileSync(join(ui, 'src', 'components', 'appIcon.ts'), 'utf8'), { loader: 'ts', format: 'esm' })
const { APP_ICON_SVG } = await import('data:text/javascript;base64,' + Buffer.from(code).toString('base64'))
const work = mkdtempSync(join(tmpdir(), 'qx-icon-'))
try {
  writeFileSync(join(work, 'icon.svg'), APP_ICON_SVG)
  execFileSync('rsvg-convert', ['-w', '32', '-h', '32', '-o', join(ui, 'public', 'favicon.png'), join(work, 'icon.svg')])
} catch (e) {
  console.error('prepare-assets: cannot rasterise the icon (rsvg-convert from librsvg2-bin): ' + (e.message ?? e))
  process.exit(1)
} finally {
  rmSync(work, { recursive: true, force: true })
}
