// Before the Vite build: copies the three face models from the npm package into public/models and
// makes our own pictures (login mosaic, logos, favicon) with the art generator when they are missing.
import { copyFileSync, existsSync, mkdirSync } from 'node:fs'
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
const made = [join(ui, 'public', 'favicon.png'), join(ui, 'src', 'assets', 'vorn_logodark.png'), join(ui, 'src', 'assets', 'login', '28.jpg')]
if (art) {
  execFileSync(art, [join(ui, 'src', 'assets'), join(ui, 'public')], { stdio: 'inherit' })
} else if (!made.every(existsSync)) {
  console.error('prepare-assets: the pictures are missing; build through CMake or set QX_ART to the qx-art program')
  process.exit(1)
}
