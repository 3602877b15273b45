// The export dialog in Chromium, as the user drives it: keys and clicks on the built page, the
// stand-in native side recording every call, and the page's clock paused so that timers only
// run when a test moves them on.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { encode } from 'fast-png'
import { DIST, startServer } from './harness/server.mjs'
import { createNative, fail } from './harness/native.mjs'
import { launch, missing, openPage } from './harness/browser.mjs'

const skip = missing(DIST)
if (skip) console.log('page tests: SKIP (' + skip + ')')

const DEST = '/tmp/qx-export-out'
// The photos carry a small thumbnail: cards still waiting for one draw an endless shimmer, which a
// software renderer repaints (and blurs under the dialog's backdrop) on every frame.
let CACHE, THUMB

function thumbnail() {
  const w = 40, h = 50
  const data = new Uint8Array(w * h * 4)
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) data.set([90 + x, 70 + y, 60, 255], (y * w + x) * 4)
  return encode({ width: w, height: h, data, channels: 4, depth: 8 })
}

function photo(relPath, over = {}) {
  const ext = relPath.split('.').pop()
  return {
    id: relPath, name: relPath, relPath, path: '/shoot/formatura/' + relPath, ext, isRaw: ['cr2', 'nef'].includes(ext),
    pairPath: null, size: 1000, mtime: 0, width: 6000, height: 4000, capturedAt: null, exif: null, thumb: THUMB,
    preview: null, metrics: null, faces: [], user: null, edit: null, editedThumb: null, mask: null, error: null, ...over,
  }
}

// Three chosen (one a five-star highlight, one RAW with retouch), one rejected, two left alone.
function shoot(photos) {
  photos ??= [
    photo('IMG_1.jpg', { user: { rating: 5, pick: 1, color: 'green' } }),
    photo('IMG_2.cr2', { user: { rating: 3, pick: 1, color: null }, edit: { skin: 30 } }),
    photo('IMG_3.jpg', { user: { rating: null, pick: 1, color: 'red' }, edit: { exposure: 0.5 } }),
    photo('IMG_4.jpg', { user: { rating: 1, pick: -1, color: null } }),
    photo('IMG_5.png'),
    photo('IMG_6.nef', { edit: { eyes: 20 } }),
  ]
  return {
    id: 'a1', name: 'Formatura São Paulo', path: '/shoot/formatura', photoCount: photos.length, createdAt: 0,
    updatedAt: 0, analyzedAt: 1, analysisMs: 1, cover: null, photos, cull: {},
  }
}

const SELECTED_MARKS = [
  { id: 'IMG_1.jpg', rating: 5, pick: 1, color: 'green' },
  { id: 'IMG_2.cr2', rating: 3, pick: 1, color: null },
  { id: 'IMG_3.jpg', rating: 0, pick: 1, color: 'red' },
]

const summary = (over = {}) => ({ copied: 0, rendered: 0, files: [], xmpWritten: 0, skipped: 0, errors: [], dest: DEST, ...over })
const files = (n, ext = 'jpg') => Array.from({ length: n }, (_, i) => `${DEST}/IMG_${i + 1}.${ext}`)
const PHOTOSHOP = { key: 'photoshop', name: 'Adobe Photoshop 2025', path: '/wine/Photoshop.exe' }
const CLASSIC = { key: 'lightroom-classic', name: 'Adobe Lightroom Classic', path: '/wine/Lightroom.exe' }

describe('export dialog', { skip: skip ?? false }, () => {
  let server, browser
  before(async () => {
    CACHE = mkdtempSync(join(tmpdir(), 'qx-export-'))
    THUMB = join(CACHE, 'thumb.png')
    writeFileSync(THUMB, thumbnail())
    server = await startServer({ cacheDir: CACHE })
    browser = await launch()
  })
  after(async () => {
    await browser?.close()
    await server?.close()
    if (CACHE) rmSync(CACHE, { recursive: true, force: true })
  })

  /** The program started on the album with a stored session, the clock paused once it shows. */
  async function start({ album = shoot(), apps = [], target, answer = summary({ rendered: 3, files: files(3) }) } = {}) {
    const native = createNative({ albums: [album], pickFolder: DEST, cacheDir: CACHE })
    Object.assign(native.handlers, {
      session_load: () => ({ provider: 'vorn', profile: { name: 'Ana', email: 'ana@example.com' } }),
      startup_folder: () => album.path,
      startup_view: () => null,
      open_folder: () => native.albums.get(album.id),
      find_apps: () => apps,
      export_album: () => answer,
      open_in_app: () => null,
    })
    const init = async (context) => {
      await context.addInitScript(([t]) => {
        localStorage.setItem('quillarix:prefs', JSON.stringify({ faceAnalysis: false }))
        if (t) localStorage.setItem('quillarix:export-target', t)
      }, [target])
      await context.clock.install()
    }
    const tab = await openPage(browser, { origin: server.origin, native, init })
    const { page } = tab
    // The album list on the home screen shows the name too, before the folder has opened.
    await page.locator('.crumbs .album-name', { hasText: album.name }).waitFor()
    // From the page's own clock: on a busy machine it can be ahead of this process's by then.
    await page.clock.pauseAt(Math.max(Date.now(), await page.evaluate(() => Date.now())) + 5000)
    const dialog = page.locator('.export-modal')
    const t = {
      tab, page, native, dialog,
      main: dialog.locator('button.main'),
      async open() {
        await page.keyboard.press('Control+e')
        await dialog.waitFor()
      },
      async folder() {
        await dialog.getByText('Escolher pasta…').click()
        await dialog.getByText(DEST).waitFor()
      },
      target: (key) => dialog.locator(`[data-target="${key}"]`).click(),
      scope: (key) => dialog.locator(`[data-scope="${key}"]`),
      switch: (key) => dialog.locator(`[data-switch="${key}"]`),
      async drawn(key) {
        const s = t.switch(key)
        return `${await s.getAttribute('aria-pressed') === 'true' ? 'on' : 'off'}${await s.isDisabled() ? ':disabled' : ''}`
      },
      notices: () => page.locator('.notice').allTextContents(),
      async run(ms) { await page.clock.runFor(ms) },
      /** Gives a call that must not come the time to arrive all the same. */
      settle: () => new Promise((r) => setTimeout(r, 500)),
      /** Lets the page work until `cond()` (run here) holds; the page's own timers stay paused. */
      async until(cond, what) {
        const end = Date.now() + 30_000
        while (!(await cond()) && Date.now() < end) await new Promise((r) => setTimeout(r, 20))
        assert.ok(await cond(), what)
      },
      lastOptions: () => native.named('export_album').at(-1)?.args.options,
    }
    return t
  }

  describe('open and choose', () => {
    it('opens with Ctrl+E only with a selection, on the batch when there is one', async () => {
      const t = await start({ album: shoot([photo('A.jpg'), photo('B.jpg'), photo('C.cr2')]) })
      await t.page.keyboard.press('Control+e')
      await t.run(50)
      assert.equal(await t.dialog.count(), 0)

      await t.page.keyboard.press('p')
      await t.open()
      assert.equal(await t.scope('marked').count(), 0, 'no batch, no batch scope')
      assert.match(await t.scope('selected').getAttribute('class'), /\bon\b/)
      await t.dialog.getByText('Cancelar').click()
      assert.equal(await t.dialog.count(), 0)

      await t.page.keyboard.press(' ')
      await t.open()
      assert.match(await t.scope('marked').getAttribute('class'), /\bon\b/)
      assert.equal((await t.scope('marked').textContent()).replace(/\s+/g, ' ').trim(), 'Seleção em lote 1')
      await t.tab.close()
    })

    it('keeps the chosen target for the next opening and asks for the folder', async () => {
      const t = await start()
      t.native.answerOnce('platform.dialog.pickFolder', null)
      await t.open()
      assert.match(await t.dialog.locator('[data-target="jpeg"]').getAttribute('class'), /\bon\b/)
      await t.target('bridge')
      assert.equal(await t.main.isDisabled(), true, 'no folder yet')
      await t.dialog.getByText('Escolher pasta…').click()
      await t.run(10)
      assert.equal(await t.dialog.getByText('Escolher pasta…').count(), 1, 'a cancelled picker changes nothing')
      await t.folder()
      assert.deepEqual(t.native.named('platform.dialog.pickFolder').map((c) => c.args),
        Array(2).fill({ title: 'Para onde exportar?', defaultPath: '/shoot/formatura' }))
      assert.equal(await t.main.isDisabled(), false)
      assert.equal(await t.main.textContent().then((s) => s.trim()), 'Exportar 3 fotos')
      assert.equal(await t.dialog.locator('.scope-note').textContent(), '2 de 3 com edição · 1 RAW')

      await t.page.keyboard.press('Escape')
      await t.dialog.waitFor({ state: 'detached' })
      await t.open()
      assert.match(await t.dialog.locator('[data-target="bridge"]').getAttribute('class'), /\bon\b/)
      assert.equal(await t.dialog.getByText('Escolher pasta…').count(), 1, 'the folder is chosen afresh')
      await t.tab.close()
    })

    it('disables the export for an empty scope', async () => {
      const t = await start({ album: shoot([photo('A.jpg', { user: { rating: 2, pick: 1, color: null } }), photo('B.jpg')]) })
      await t.open()
      await t.folder()
      await t.scope('highlights').click()
      assert.equal(await t.main.textContent().then((s) => s.trim()), 'Exportar 0 fotos')
      assert.equal(await t.main.isDisabled(), true)
      await t.scope('all').click()
      assert.equal(await t.main.isDisabled(), false)
      assert.equal(await t.dialog.locator('.scope-note').textContent(), '0 de 2 com edição')

      // Idle, the backdrop and the close button close it.
      await t.page.mouse.click(10, 400)
      await t.dialog.waitFor({ state: 'detached' })
      await t.open()
      await t.dialog.locator('.modal-head button').click()
      await t.dialog.waitFor({ state: 'detached' })
      assert.equal(await t.page.evaluate(() => window.__qxTest.store.state.modal), null)
      await t.tab.close()
    })
  })

  describe('forms per target', () => {
    it('shows each target its own controls', async () => {
      const t = await start({ apps: [PHOTOSHOP] })
      await t.open()
      await t.folder()
      const d = t.dialog
      // jpeg: the file grid, the prefix only with sequential names.
      assert.equal(await d.getByText('Arquivo', { exact: true }).count(), 1)
      assert.equal(await d.getByText('Prefixo').count(), 0)
      await d.locator('select').nth(1).selectOption({ label: 'Sequência' })
      assert.equal(await d.locator('input[type="text"]').inputValue(), 'Formatura_S_o_Paulo')
      await d.locator('input[type="range"]').fill('72')
      assert.equal(await d.getByText('Qualidade').locator('b').textContent(), '72')
      assert.equal(await d.getByText('Opções').count(), 0)
      await t.tab.shot('export', 'jpeg-sequence')

      await t.target('lightroom-classic')
      assert.equal(await d.getByText('Arquivo', { exact: true }).count(), 0)
      assert.equal(await d.getByText('1 foto tem retoque de rosto', { exact: false }).count(), 1)
      assert.deepEqual(await Promise.all(['xmp', 'develop', 'crop', 'pairs', 'beside'].map(t.drawn)),
        ['on', 'on', 'on', 'on', 'off'])
      assert.equal(await d.getByText('Lightroom Classic não foi encontrado neste computador; os arquivos ficam prontos para importar.').count(), 1)
      await t.tab.shot('export', 'lightroom-classic')

      await t.switch('xmp').click()
      assert.deepEqual(await Promise.all(['xmp', 'develop', 'crop'].map(t.drawn)), ['off', 'off:disabled', 'off:disabled'])
      await t.switch('develop').click({ force: true })
      assert.equal(await t.drawn('develop'), 'off:disabled', 'a disabled switch ignores the click')
      await t.tab.shot('export', 'xmp-off')
      await t.switch('xmp').click()
      await t.switch('develop').click()
      assert.deepEqual(await Promise.all(['develop', 'crop'].map(t.drawn)), ['off', 'off:disabled'])
      await t.switch('develop').click()

      await t.scope('all').click()
      assert.equal(await d.getByText('2 fotos têm retoque de rosto', { exact: false }).count(), 1)
      await t.tab.shot('export', 'retouch-warning')
      await t.scope('selected').click()

      await t.target('photoshop')
      assert.equal(await d.getByText('Formato', { exact: true }).count(), 1)
      assert.equal(await d.getByText('Opções').count(), 0, 'rendering shows no options')
      assert.equal(await d.locator('[data-target="photoshop"] .installed').getAttribute('title'), 'Instalado neste computador')
      assert.equal(await d.locator('.installed').count(), 1)
      assert.equal(await t.drawn('open'), 'on')
      assert.equal(await d.getByText('Abrir no Adobe Photoshop 2025 ao terminar').count(), 1)
      await t.tab.shot('export', 'found-editor')
      await d.getByText('RAW + Camera Raw').click()
      assert.equal(await d.getByText('Copia os originais com o XMP de revelação', { exact: false }).count(), 1)
      assert.deepEqual(await d.locator('[data-switch]').evaluateAll((els) => els.map((e) => e.dataset.switch)),
        ['xmp', 'develop', 'crop', 'pairs', 'open'])
      await t.tab.shot('export', 'photoshop-raw')

      await t.target('originals')
      assert.deepEqual(await d.locator('[data-switch]').evaluateAll((els) => els.map((e) => e.dataset.switch)), ['xmp', 'pairs'])
      assert.equal(await d.getByText('não foi encontrado').count(), 0)
      await t.tab.shot('export', 'originals')
      await t.tab.close()
    })
  })

  describe('layout', () => {
    // The page opens at the window's default size, 1480 by 940.
    it('keeps the footer in view for every target at the default size; the body scrolls under it', async () => {
      const t = await start({ apps: [PHOTOSHOP] })
      await t.open()
      await t.folder()
      await t.scope('all').click()
      const { height } = t.page.viewportSize()
      assert.equal(height, 940)
      const body = t.dialog.locator('.modal-body')
      // What a click at the button's centre reaches, as a person's pointer would, without scrolling.
      const reachable = (css) => t.dialog.locator(css).evaluate((el) => {
        const r = el.getBoundingClientRect()
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
        return r.bottom <= innerHeight && !!hit && el.contains(hit)
      })
      let scrolled = 0
      for (const [key, theme] of [['jpeg', 'dark'], ['lightroom-classic', 'dark'], ['lightroom', 'light'], ['bridge', 'dark'],
        ['photoshop', 'light'], ['originals', 'dark']]) {
        await t.page.evaluate((th) => { window.__qxTest.store.state.theme = th }, theme)
        await t.target(key)
        assert.ok(await reachable('button.main'), `${key}: Exportar in view`)
        assert.ok(await reachable('.modal-foot .btn:not(.main)'), `${key}: Cancelar in view`)
        // the body scrolls rather than squeezing its rows
        assert.ok((await t.dialog.locator('.folder').boundingBox()).height >= 34, `${key}: the folder button keeps its height`)
        const [sh, ch] = await body.evaluate((el) => [el.scrollHeight, el.clientHeight])
        if (sh > ch) {
          scrolled++
          await body.evaluate((el) => { el.scrollTop = el.scrollHeight })
          if (!['jpeg', 'photoshop'].includes(key)) {
            assert.ok(await reachable('[data-switch="pairs"]'), `${key}: the options are reached by scrolling the body`)
          }
          assert.ok(await reachable('button.main'), `${key}: Exportar still in view`)
          await t.tab.shot('export', `footer-${key}-${theme}`)
          await body.evaluate((el) => { el.scrollTop = 0 })
        }
      }
      assert.ok(scrolled >= 3, 'the copy targets are taller than the window allows')
      await t.tab.close()
    })
  })

  describe('the request', () => {
    const base = {
      dest: DEST, photoIds: SELECTED_MARKS.map((m) => m.id), target: 'jpeg', copyFiles: false, writeXmp: true,
      includeDevelop: true, includeCrop: true, includePairs: true, xmpBesideOriginals: false, renderFormat: 'jpeg',
      quality: 90, longEdge: null, naming: 'original', prefix: 'Formatura_S_o_Paulo', marks: SELECTED_MARKS,
    }

    it('sends what the controls say, target by target', async () => {
      const t = await start()
      const d = t.dialog
      const send = async () => {
        await t.main.click()
        await d.getByText('Exportação concluída').waitFor()
        await d.getByText('Fechar').click()
        await t.open()
        await t.folder()
        return t.lastOptions()
      }
      await t.open()
      await t.folder()
      await d.locator('input[type="range"]').fill('75')
      await d.locator('select').nth(0).selectOption({ label: '2048 px' })
      await d.locator('select').nth(1).selectOption({ label: 'Sequência' })
      await d.locator('input[type="text"]').fill('../Casa mento')
      assert.deepEqual(await send(), { ...base, quality: 75, longEdge: 2048, naming: 'sequence', prefix: '../Casa mento' })

      // Each opening starts from the defaults; only the target is remembered.
      await t.target('lightroom')
      await t.switch('beside').click()
      await t.switch('xmp').click()
      assert.deepEqual(await send(), { ...base, target: 'lightroom', copyFiles: true, writeXmp: false, xmpBesideOriginals: true })

      await t.switch('develop').click()
      await t.switch('xmp').click()
      await t.switch('beside').click()
      await t.target('originals')
      assert.deepEqual(await send(), { ...base, target: 'originals', copyFiles: true, writeXmp: false, includeDevelop: false, includeCrop: true, xmpBesideOriginals: true },
        'XMP and develop off, crop kept while drawn disabled, beside carried from lightroom')

      await t.target('photoshop')
      await d.locator('input[type="range"]').waitFor({ state: 'detached' })
      await d.getByText('TIFF editado').click()
      assert.deepEqual(await send(), { ...base, target: 'photoshop', renderFormat: 'tiff', quality: 100 })

      await d.getByText('RAW + Camera Raw').click()
      await t.switch('pairs').click()
      assert.deepEqual(await send(), { ...base, target: 'photoshop', renderFormat: 'raw', copyFiles: true, quality: 100, includePairs: false })

      for (const target of ['lightroom-classic', 'bridge']) {
        await t.target(target)
        assert.deepEqual(await send(), { ...base, target, copyFiles: true })
      }
      assert.deepEqual(t.native.named('export_album').map((c) => c.args.id), Array(7).fill('a1'))
      await t.tab.close()
    })

    it('saves the queued marks first and sends the final decisions', async () => {
      const t = await start()
      await t.page.keyboard.press('4')
      await t.open()
      await t.folder()
      const save = t.native.hold('update_photos')
      await t.main.click()
      await t.until(() => t.native.named('update_photos').length === 1, 'the queue is flushed at once')
      await t.until(() => t.main.isDisabled(), 'the button is disabled while saving')
      assert.deepEqual(t.native.named('update_photos')[0].args.patches.map((p) => [p.id, p.user.rating]), [['IMG_1.jpg', 4]])
      assert.equal(t.native.named('export_album').length, 0, 'the export waits for the save')
      save.resolve({})
      await t.dialog.getByText('Exportação concluída').waitFor()
      const names = t.native.calls.map((c) => c.name).filter((n) => n === 'update_photos' || n === 'export_album')
      assert.deepEqual(names, ['update_photos', 'export_album'])
      assert.deepEqual(t.lastOptions().marks[0], { id: 'IMG_1.jpg', rating: 4, pick: 1, color: 'green' })
      await t.tab.close()
    })
  })

  describe('progress and result', () => {
    it('moves the bar with the events and shows the summary', async () => {
      const t = await start()
      await t.open()
      await t.folder()
      const exported = t.native.hold('export_album')
      await t.main.click()
      await t.dialog.getByText('Renderizando…').waitFor()
      const width = () => t.dialog.locator('.fill').evaluate((e) => e.style.width)
      const emit = (done, total) => t.native.emit(t.page, 'export-progress', { albumId: 'a1', phase: 'export', done, total })
      assert.equal(await t.dialog.locator('.progress').textContent().then((s) => s.trim()), '0 / 3')
      await emit(0, 0)
      await t.run(20)
      assert.equal(await width(), '3%')
      assert.equal(await t.dialog.locator('.progress').textContent().then((s) => s.trim()), '0 / 0')
      for (let i = 0; i <= 50; i++) await emit(i, 200)
      await t.run(20)
      assert.equal(await width(), '25%')
      assert.equal(await t.dialog.locator('.progress').textContent().then((s) => s.trim()), '50 / 200')
      assert.equal(await t.dialog.getByText('Escolher pasta…').count(), 0)
      await t.tab.shot('export', 'running')

      exported.resolve(summary({ rendered: 2, copied: 1, xmpWritten: 1, files: files(3),
        errors: Array.from({ length: 75 }, (_, i) => `IMG_${i}.jpg: arquivo ilegível`) }))
      await t.dialog.getByText('Exportação concluída').waitFor()
      assert.equal(await t.dialog.locator('.counts').textContent(), '2 fotos renderizadas. 1 arquivo copiado. 1 XMP gravado.')
      await t.dialog.getByText('75 avisos').click()
      assert.equal(await t.dialog.locator('.warnings li').count(), 50)
      assert.equal(await t.dialog.locator('.warnings li').first().textContent(), 'IMG_0.jpg: arquivo ilegível')
      assert.equal(await t.dialog.getByText('Abrir no', { exact: false }).count(), 0, 'no editor found')
      await t.tab.shot('export', 'result-warnings')
      await t.dialog.getByText('Mostrar no Finder').click()
      await t.until(() => t.native.named('platform.fileManager.reveal').length > 0, 'the reveal is asked')
      assert.deepEqual(t.native.named('platform.fileManager.reveal').map((c) => c.args.path), [`${DEST}/IMG_1.jpg`])
      await t.tab.close()
    })

    it('copies say so, one warning reads singular, and an empty result reveals the folder', async () => {
      const t = await start({ target: 'bridge', answer: summary({ errors: ['não foi possível criar a pasta'] }) })
      await t.open()
      await t.folder()
      const exported = t.native.hold('export_album')
      await t.main.click()
      await t.dialog.getByText('Exportando…').waitFor()
      exported.resolve(summary({ errors: ['não foi possível criar a pasta'] }))
      await t.dialog.getByText('1 aviso', { exact: true }).waitFor()
      assert.equal(await t.dialog.locator('.counts').textContent(), '')
      await t.dialog.getByText('Mostrar no Finder').click()
      await t.until(() => t.native.named('platform.fileManager.reveal').length > 0, 'the reveal is asked')
      assert.deepEqual(t.native.named('platform.fileManager.reveal').map((c) => c.args.path), [DEST])
      await t.tab.close()
    })
  })

  describe('editors', () => {
    it('opens the first 60 files in Photoshop, with a notice', async () => {
      const t = await start({ target: 'photoshop', apps: [PHOTOSHOP], answer: summary({ rendered: 75, files: files(75) }) })
      await t.open()
      await t.folder()
      await t.main.click()
      await t.dialog.getByText('Exportação concluída').waitFor()
      await t.until(() => t.native.named('open_in_app').length > 0, 'the editor starts')
      const opened = t.native.named('open_in_app')
      assert.deepEqual(opened.map((c) => c.args), [{ appPath: PHOTOSHOP.path, paths: files(75).slice(0, 60) }])
      await t.page.locator('.notice').first().waitFor()
      assert.deepEqual(await t.notices(), ['Abrindo as 60 primeiras no Adobe Photoshop 2025.'])
      assert.equal(await t.page.locator('.notice[data-kind="warn"]').count(), 1)

      // The result's own button opens it again, whatever the switch said.
      t.native.answerOnce('open_in_app', fail('wine: não encontrado'))
      await t.dialog.getByText('Abrir no Adobe Photoshop 2025').click()
      await t.page.getByText('Não foi possível abrir o Adobe Photoshop 2025: wine: não encontrado').waitFor()
      assert.equal(t.native.named('open_in_app').length, 2)
      assert.equal(await t.dialog.getByText('Exportação concluída').count(), 1, 'the result stays')
      await t.tab.close()
    })

    it('gives Lightroom Classic the folder, and starts nothing without files or with the switch off', async () => {
      const t = await start({ target: 'lightroom-classic', apps: [CLASSIC, PHOTOSHOP], answer: summary({ copied: 2, files: files(2) }) })
      await t.open()
      await t.folder()
      await t.main.click()
      await t.dialog.getByText('Exportação concluída').waitFor()
      await t.until(() => t.native.named('open_in_app').length > 0, 'the editor starts')
      assert.deepEqual(t.native.named('open_in_app').map((c) => c.args), [{ appPath: CLASSIC.path, paths: [DEST] }])

      await t.dialog.getByText('Fechar').click()
      t.native.answerOnce('export_album', summary())
      await t.open()
      await t.folder()
      await t.main.click()
      await t.dialog.getByText('Exportação concluída').waitFor()
      await t.settle()
      assert.equal(t.native.named('open_in_app').length, 1, 'no file, no editor')

      await t.dialog.getByText('Fechar').click()
      await t.open()
      await t.folder()
      await t.switch('open').click()
      await t.main.click()
      await t.dialog.getByText('Exportação concluída').waitFor()
      await t.settle()
      assert.equal(t.native.named('open_in_app').length, 1, 'the switch is off')
      await t.tab.close()
    })
  })

  describe('failures and closing', () => {
    it('reports a failed export for 6 s and keeps the form', async () => {
      const t = await start({ apps: [] })
      t.native.handlers.find_apps = () => fail('sem acesso')
      await t.open()
      await t.folder()
      await t.target('photoshop')
      assert.equal(await t.dialog.locator('.installed').count(), 0)
      assert.equal(await t.dialog.getByText('Photoshop não foi encontrado neste computador', { exact: false }).count(), 1)
      t.native.answerOnce('export_album', fail('álbum não encontrado'))
      await t.main.click()
      await t.page.getByText('Falha na exportação: álbum não encontrado').waitFor()
      assert.equal(await t.page.locator('.notice[data-kind="error"]').count(), 1)
      assert.equal(await t.dialog.getByText(DEST).count(), 1, 'the form stays as it was')
      assert.equal(await t.main.isDisabled(), false)
      await t.run(5900)
      assert.equal(await t.page.getByText('Falha na exportação', { exact: false }).count(), 1)
      await t.run(200)
      assert.equal(await t.page.getByText('Falha na exportação', { exact: false }).count(), 0)
      await t.tab.close()
    })

    it('closes only by Escape while exporting; the export goes on and a new dialog cannot start another', async () => {
      const t = await start({ target: 'photoshop', apps: [PHOTOSHOP] })
      await t.open()
      await t.folder()
      const first = t.native.hold('export_album')
      await t.main.click()
      await t.dialog.getByText('Renderizando…').waitFor()
      await t.page.mouse.click(10, 400)
      await t.dialog.getByText('Cancelar').click({ force: true })
      await t.dialog.locator('.modal-head button').click({ force: true })
      assert.equal(await t.dialog.count(), 1, 'backdrop, Cancelar and the close button do nothing')
      await t.page.keyboard.press('Escape')
      await t.dialog.waitFor({ state: 'detached' })

      await t.open()
      await t.folder()
      assert.equal(await t.main.isDisabled(), true, 'one export at a time')
      await t.native.emit(t.page, 'export-progress', { albumId: 'a1', phase: 'export', done: 1, total: 3 })
      await t.run(20)
      assert.equal(await t.dialog.locator('.progress').count(), 0, 'the earlier export does not move this bar')
      await t.page.keyboard.press('Escape')
      await t.dialog.waitFor({ state: 'detached' })

      first.resolve(summary({ rendered: 3, files: files(3) }))
      await t.until(() => t.native.named('open_in_app').length > 0, 'the editor starts after the dialog closed')
      assert.deepEqual(t.native.named('open_in_app').map((c) => c.args.paths), [files(3)], 'the editor still opens')
      await t.open()
      await t.folder()
      assert.equal(await t.main.isDisabled(), false)
      await t.dialog.getByText('Cancelar').click()

      // A closed dialog's failure is still reported.
      await t.open()
      await t.folder()
      const second = t.native.hold('export_album')
      await t.main.click()
      await t.dialog.getByText('Renderizando…').waitFor()
      await t.page.keyboard.press('Escape')
      second.resolve(fail('disco cheio'))
      await t.page.getByText('Falha na exportação: disco cheio').waitFor()
      await t.tab.close()
    })
  })

  it('shows hostile names as text', async () => {
    const hostile = '<img src=x onerror="window.__owned=1"><b>x</b>'
    const t = await start({ answer: summary({ errors: [hostile], files: [`/tmp/${hostile}.jpg`], rendered: 1 }) })
    t.native.handlers['platform.dialog.pickFolder'] = () => `/tmp/${hostile}`
    await t.open()
    await t.dialog.getByText('Escolher pasta…').click()
    await t.dialog.locator('.folder .path').waitFor()
    assert.equal(await t.dialog.locator('.folder .path').textContent(), `/tmp/${hostile}`)
    await t.main.click()
    await t.dialog.getByText('1 aviso').click()
    assert.equal(await t.dialog.locator('.warnings li').textContent(), hostile)
    assert.equal(await t.dialog.locator('.warnings img, .warnings b').count(), 0)
    assert.equal(await t.page.evaluate(() => window.__owned), undefined)
    await t.tab.close()
  })
})
