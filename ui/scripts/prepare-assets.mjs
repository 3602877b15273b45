// Before the Vite build: copies the three face models from the npm package into public/models and
// makes our own pictures (login mosaic, logos) with the art generator when they are missing, and
// rasterises the application icon's drawing into the favicon, which the window uses as its icon too.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { transformSync } from 'esbuild'
import { execFileSync } from 'node:child_process'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const ui = join(dirname(fileURLToPath(import.meta.url)), '..')
const models = join(ui, 'public', 'models')
const pkg = join(ui, 'node_modules', '@vladmandic', 'face-api', 'model')
mkdirSync(models, { recursive: true })
for (const m of ['tiny_face_detector_model', 'face_landmark_68_model', 'face_recognition_model']) {
  for (const f of [`${m}-weights_manifest.json`, `${m}.bin`]) copyFileSync(join(pkg, f), join(models, f))
}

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
