// The export dialog in the real window: photos exported by the native side through the dialog,
// read back from disk and by exiftool, the reveal and the external editor through stand-ins; and
// GTK's folder picker, for the export and for the import.
import { spawn, spawnSync } from 'node:child_process'
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { By, Key, until } from 'selenium-webdriver'
import { check, inPage, journey, makeHome, root, shots, inWindow } from './lib.mjs'
import { writePng } from './png.mjs'
import { findWindow, screenShot, withWindowManager, xdo } from './desktop.mjs'

const LOGIN = join(root, 'ui', 'src', 'assets', 'login')
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** A small RGB PNG with a gradient. */
function gradientPng(file, w, h) {
  const rgb = Buffer.alloc(w * h * 3)
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const o = (y * w + x) * 3
      rgb[o] = (x * 255) / w
      rgb[o + 1] = (y * 255) / h
      rgb[o + 2] = 128
    }
  }
  writePng(file, w, h, rgb)
}

/** A folder of `n` JPEG photos (the login pictures), with a PNG photo when asked. */
function shoot(h, name, n, { png = false } = {}) {
  const dir = join(h.home, name)
  mkdirSync(dir, { recursive: true })
  for (let i = 1; i <= n; i++) copyFileSync(join(LOGIN, `${String(i).padStart(2, '0')}.jpg`), join(dir, `foto${i}.jpg`))
  if (png) gradientPng(join(dir, 'grafico.png'), 320, 240)
  return dir
}

function exif(...args) {
  const r = spawnSync('exiftool', ['-s3', ...args], { encoding: 'utf8' })
  return r.status === 0 ? r.stdout.trim().split('\n') : [`exiftool failed: ${r.stderr}`]
}

async function withWindow(fn, prepare = () => {}) {
  const h = makeHome('qx-e2e-export-')
  prepare(h)
  await inWindow(h, (d) => fn(h, d))
}

// Signed in as an offline session, the folder opened and its image phase done; the face phase off.
const OPEN = `
  const [path] = args
  t.store.state.faceAnalysis = false
  t.store.state.session = { provider: 'vorn', profile: { name: 'Teste', email: 'teste@example.com' }, offline: true }
  const album = await t.actions.openFolder(path)
  if (!album) throw new Error('open failed: ' + JSON.stringify(t.store.state.toasts))
  while (t.store.state.analysis.running) await new Promise((r) => setTimeout(r, 20))
  t.store.state.modal = null
  return album.id`

// The folder picker answered by the test (the picker journey drives the real one).
const ANSWER_PICKER = `
  const path = arguments[0]
  const real = window.fetch
  window.fetch = (url, init) => String(url).endsWith('/__ipc/platform.dialog.pickFolder')
    ? Promise.resolve(new Response(JSON.stringify(path), { headers: { 'Content-Type': 'application/json' } }))
    : real(url, init)`

function ui(d) {
  const dialog = () => d.findElement(By.css('.export-modal'))
  const byText = (text) => By.xpath(`//*[contains(@class,'export-modal')]//button[contains(normalize-space(.), ${JSON.stringify(text)})]`)
  return {
    dialog,
    keys: (...k) => d.actions().sendKeys(...k).perform(),
    async open() {
      await d.actions().keyDown(Key.CONTROL).sendKeys('e').keyUp(Key.CONTROL).perform()
      await d.wait(until.elementLocated(By.css('.export-modal')), 30_000)
    },
    click: async (text) => (await d.findElement(byText(text))).click(),
    target: async (key) => (await d.findElement(By.css(`.export-modal [data-target="${key}"]`))).click(),
    scope: async (key) => (await d.findElement(By.css(`.export-modal [data-scope="${key}"]`))).click(),
    async folder(path) {
      await d.executeScript(ANSWER_PICKER, path)
      await (await d.findElement(By.css('.export-modal .folder'))).click()
      await d.wait(async () => (await d.executeScript("return document.querySelector('.export-modal .folder').textContent")).includes(path), 30_000)
    },
    async sequence(prefix) {
      await d.executeScript(`const s = document.querySelectorAll('.export-modal select')[1];
        s.value = 'sequence'; s.dispatchEvent(new Event('change'))`)
      const field = await d.wait(until.elementLocated(By.css('.export-modal input[type="text"]')), 30_000)
      await field.clear()
      await field.sendKeys(prefix)
    },
    async exportAndWait() {
      await (await d.findElement(By.css('.export-modal button.main'))).click()
      await d.wait(until.elementLocated(By.xpath("//*[contains(@class,'export-modal')]//h3[.='Exportação concluída']")), 120_000)
      return d.executeScript("return document.querySelector('.export-modal .counts').textContent")
    },
  }
}

journey('export: rendered JPEG with sequential names', () => withWindow(async (h, d) => {
  const dir = shoot(h, 'casamento', 3)
  await inPage(d, OPEN, dir)
  const u = ui(d)
  await u.open()
  await u.scope('all')
  const dest = join(h.home, 'saida')
  await u.folder(dest)
  await u.sequence('Casamento')
  const line = await u.exportAndWait()
  check('the result counts three rendered photos', line === '3 fotos renderizadas. ', JSON.stringify(line))
  const written = existsSync(dest) ? readdirSync(dest).sort() : []
  check('Casamento_001.jpg to Casamento_003.jpg', JSON.stringify(written) === JSON.stringify(['Casamento_001.jpg', 'Casamento_002.jpg', 'Casamento_003.jpg']),
    JSON.stringify(written))
  for (const f of written) {
    const [w, hgt] = exif('-ImageWidth', '-ImageHeight', join(dest, f)).map(Number)
    check(`${f} decodes as a 400 x 500 JPEG`, w === 400 && hgt === 500 && readFileSync(join(dest, f)).subarray(0, 2).equals(Buffer.from([0xff, 0xd8])),
      `${w} x ${hgt}`)
  }
  mkdirSync(shots, { recursive: true })
  writeFileSync(join(shots, 'export-result.png'), await d.takeScreenshot(), 'base64')
}))

journey('export: XMP for Lightroom Classic', () => withWindow(async (h, d) => {
  const dir = shoot(h, 'ensaio', 2, { png: true })
  await inPage(d, OPEN, dir)
  const u = ui(d)
  // The first photo of the grid is active: chosen, four stars, green; then the PNG: rejected, three stars, blue.
  await u.keys('p', '4', '8')
  for (let i = 0; i < 3 && (await inPage(d, 'return t.store.active.value.name')) !== 'grafico.png'; i++) await u.keys(Key.ARROW_RIGHT)
  check('the arrows reach the PNG', (await inPage(d, 'return t.store.active.value.name')) === 'grafico.png')
  await u.keys('x', '3', '9')
  await u.open()
  await u.target('lightroom-classic')
  await u.scope('all')
  const dest = join(h.home, 'lrc')
  await u.folder(dest)
  const line = await u.exportAndWait()
  check('three copies and their XMP', line === '3 arquivos copiados. 3 XMP gravados.', JSON.stringify(line))
  const written = existsSync(dest) ? readdirSync(dest).sort() : []
  check('JPEG copies without sidecars, the PNG with its sidecar',
    JSON.stringify(written) === JSON.stringify(['foto1.jpg', 'foto2.jpg', 'grafico.png', 'grafico.xmp']), JSON.stringify(written))
  const marks = exif('-XMP-xmp:Rating', '-XMP-xmp:Label', '-XMP-xmpDM:Pick', join(dest, 'foto1.jpg'))
  check('the JPEG copy carries its marks embedded', JSON.stringify(marks) === JSON.stringify(['4', 'Green', '1']), JSON.stringify(marks))
  const side = exif('-XMP-xmp:Rating', '-XMP-xmp:Label', '-XMP-xmpDM:Pick', join(dest, 'grafico.xmp'))
  // A rejected photo is written with the rating -1, as the editors read a rejection.
  check('the PNG copy\'s sidecar carries its marks', JSON.stringify(side) === JSON.stringify(['-1', 'Blue', '-1']), JSON.stringify(side))
}))

journey('export: a prefix cannot leave the destination', () => withWindow(async (h, d) => {
  const dir = shoot(h, 'festa', 2)
  await inPage(d, OPEN, dir)
  const u = ui(d)
  await u.open()
  await u.scope('all')
  const parent = join(h.home, 'fora')
  const dest = join(parent, 'dentro')
  await u.folder(dest)
  await u.sequence('../evil')
  await u.exportAndWait()
  const inside = existsSync(dest) ? readdirSync(dest).sort() : []
  check('both files are inside the destination', inside.length === 2 && inside.every((f) => f.endsWith('evil_001.jpg') || f.endsWith('evil_002.jpg')),
    JSON.stringify(inside))
  const beside = readdirSync(parent)
  check('nothing appears beside it', JSON.stringify(beside) === JSON.stringify(['dentro']), JSON.stringify(beside))
}))

journey('export: reveal and editor', () => {
  let revealed, started
  return withWindow(async (h, d) => {
    const dir = shoot(h, 'formatura', 2)
    await inPage(d, OPEN, dir)
    const u = ui(d)
    await u.open()
    await u.target('photoshop')
    check('the fake Photoshop is found', (await d.findElements(By.css('.export-modal [data-target="photoshop"] .installed'))).length === 1)
    await u.scope('all')
    const dest = join(h.home, 'ps')
    await u.folder(dest)
    await u.exportAndWait()
    const files = readdirSync(dest).sort().map((f) => join(dest, f))
    await d.wait(() => existsSync(started) && readFileSync(started, 'utf8').trim().split('\n').length >= 4, 30_000).catch(() => {})
    const argv = existsSync(started) ? readFileSync(started, 'utf8').trim().split('\n') : []
    const exe = join(h.env.WINEPREFIX, 'drive_c', 'Program Files', 'Adobe', 'Adobe Photoshop 2025', 'Photoshop.exe')
    const wine = (p) => 'Z:' + p.replaceAll('/', '\\')
    check('wine starts Photoshop with the exported files', JSON.stringify(argv) === JSON.stringify([exe, ...files.map(wine)]), JSON.stringify(argv))
    if (!process.env.QX_FAKE_FILE_MANAGER) {
      console.log('SKIP the reveal (run.sh builds the stand-in file manager)')
      return
    }
    const fm = spawn(process.env.QX_FAKE_FILE_MANAGER, [revealed], { stdio: ['ignore', 'pipe', 'inherit'] })
    try {
      await new Promise((r) => fm.stdout.once('data', r))
      await u.click('Mostrar no Finder')
      // The stand-in creates the file before it writes the line: wait for the whole line.
      await d.wait(() => existsSync(revealed) && readFileSync(revealed, 'utf8').endsWith('\n'), 30_000).catch(() => {})
    } finally {
      fm.kill()
    }
    const uris = existsSync(revealed) ? readFileSync(revealed, 'utf8').trim().split('\n') : []
    check('the file manager shows the first file', JSON.stringify(uris) === JSON.stringify(['file://' + files[0]]), JSON.stringify(uris))
  }, (h) => {
    // Photoshop inside a fake Wine prefix, and a wine on PATH that records what it was asked to start.
    const prefix = join(h.home, 'wine')
    const ps = join(prefix, 'drive_c', 'Program Files', 'Adobe', 'Adobe Photoshop 2025')
    mkdirSync(ps, { recursive: true })
    writeFileSync(join(ps, 'Photoshop.exe'), 'MZ')
    const bin = join(h.home, 'bin')
    mkdirSync(bin)
    started = join(h.home, 'wine-argv')
    writeFileSync(join(bin, 'wine'), `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done > "${started}"\n`)
    chmodSync(join(bin, 'wine'), 0o755)
    h.env.WINEPREFIX = prefix
    h.env.PATH = `${bin}:${h.env.PATH}`
    revealed = join(h.home, 'revealed')
  })
})

/** GTK's folder picker titled `title`, once it is up, with the keyboard's focus. */
async function gtkPicker(title) {
  const picker = await findWindow(title)
  xdo('windowactivate', '--sync', picker)
  return picker
}

async function pickerClosed(picker) {
  for (const end = Date.now() + 30_000; Date.now() < end && spawnSync('xdotool', ['getwindowname', picker]).status === 0;) await sleep(100)
}

/** The path typed into the picker's location field and Enter, as a person does it; `shot` is its picture first. */
async function typeInPicker(picker, path, shot) {
  xdo('key', 'ctrl+l')
  await sleep(300)
  xdo('key', 'ctrl+a')
  xdo('type', '--delay', 15, path)
  await sleep(1500)
  screenShot(join(shots, shot), picker)
  xdo('key', 'Return')
  await pickerClosed(picker)
}

journey('export: folder chosen in the GTK picker', async () => {
  const h = makeHome('qx-e2e-export-picker-')
  await withWindowManager(h, 'the GTK folder picker', () => inWindow(h, async (d) => {
    const dir = shoot(h, 'batizado', 2)
    await inPage(d, OPEN, dir)
    const u = ui(d)
    await u.open()
    await u.scope('all')
    const dest = join(h.home, 'entrega', 'batizado')
    mkdirSync(dest, { recursive: true })
    const folderText = () => d.executeScript("return document.querySelector('.export-modal .folder').textContent.trim()")
    const pick = async () => {
      await (await d.findElement(By.css('.export-modal .folder'))).click()
      return gtkPicker('Para onde exportar?')
    }

    // A cancelled picker changes nothing.
    let picker = await pick()
    xdo('key', 'Escape')
    await pickerClosed(picker)
    check('a cancelled picker leaves the folder unchosen', (await folderText()) === 'Escolher pasta…', await folderText())

    picker = await pick()
    await typeInPicker(picker, dest, 'export-picker.png')
    await d.wait(async () => (await folderText()) === dest, 30_000).catch(() => {})
    check('the folder chosen in the picker is the destination', (await folderText()) === dest, await folderText())
    const line = await u.exportAndWait()
    check('the export reports two photos', line === '2 fotos renderizadas. ', JSON.stringify(line))
    const written = readdirSync(dest).sort()
    check('and they land in that folder', JSON.stringify(written) === '["foto1.jpg","foto2.jpg"]', JSON.stringify(written))
    // The screen rather than WebDriver's picture; under Xvfb both can lag behind the page by a
    // few seconds (the default renderer draws a frame only now and then there).
    await d.sleep(2000)
    screenShot(join(shots, 'export-picker-result.png'))
  }))
})

// The import picker shares the export's: it must open on a folder (here the home), where a typed
// path is taken; on GTK's "Recent" list it is not.
journey('import: folder chosen in the GTK picker', async () => {
  const h = makeHome('qx-e2e-import-picker-')
  await withWindowManager(h, 'the GTK folder picker', () => inWindow(h, async (d) => {
    const dir = shoot(h, 'aniversario', 2)
    await inPage(d, `t.store.state.faceAnalysis = false
      t.store.state.session = { provider: 'vorn', profile: { name: 'Teste' }, offline: true }
      return null`)
    await d.wait(until.elementLocated(By.css('.home .head .btn.primary')), 30_000)
    await (await d.findElement(By.css('.home .head .btn.primary'))).click()
    const picker = await gtkPicker('Escolha a pasta do ensaio')
    await sleep(1000)
    screenShot(join(shots, 'import-picker-opened.png'), picker)
    await typeInPicker(picker, dir, 'import-picker.png')
    const opened = () => d.executeScript("return document.querySelector('.album .head h1')?.textContent ?? null")
    for (const end = Date.now() + 60_000; Date.now() < end && !(await opened());) await sleep(100)
    const title = await opened()
    check('the folder typed into the import picker opens as an album', title === 'aniversario',
      JSON.stringify({ title, state: await inPage(d, 'return { screen: t.store.state.screen, toasts: t.store.state.toasts, album: t.store.state.album?.path }') }))
  }))
})
