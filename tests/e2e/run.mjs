// The real window driven as a user would, through WebKitWebDriver, under a virtual display: named
// journeys, each in a temporary home of its own. Run by run.sh (`--grep <pattern>` picks journeys),
// which builds the automation-enabled program and starts Xvfb and a session bus.
import { spawn, spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { binary, call, check, makeHome, root, runJourneys, shots, startDriver, journey } from './lib.mjs'
import './drop.mjs'
import './faces.mjs'
import './editing-presets.mjs'
import './export.mjs'
import './loupe.mjs'
import './session.mjs'
import './editing-editor.mjs'
import './frame.mjs'
import './screens.mjs'
import './masks.mjs'
import './crash.mjs'

const COMMANDS = ['list_albums', 'open_folder', 'get_album', 'rename_album', 'remove_album', 'set_cull', 'update_photos',
  'analyze_album', 'add_analysis_time', 'export_album', 'read_cached', 'startup_folder', 'startup_view', 'auto_edit',
  'save_mask', 'list_presets', 'save_presets', 'find_apps', 'open_in_app', 'session_load', 'session_save',
  'session_clear', 'auth_api']

// One home for both runs, so the second sees what the first stored.
journey('window and restart', async () => {
  const h = makeHome()
  const { home, cacheDir } = h
  const driver = await startDriver(h)
  try {
    // ---- first run ----
    const d = await driver.session()
    check('origin', (await d.executeScript('return location.origin')) === 'quillarix://app')
    const version = await call(d, 'platform.app.version')
    check('version', version.status === 200 && JSON.parse(version.text) === '1.0.0', JSON.stringify(version))
    const size = await d.executeScript('return [innerWidth, innerHeight]')
    check('initial inner size 1480x940', size[0] === 1480 && size[1] === 940, JSON.stringify(size))

    const missing = []
    for (const c of COMMANDS) {
      const r = await call(d, c, {})
      if (r.text === `Command ${c} not found`) missing.push(c)
    }
    check('every command answers', missing.length === 0, missing.join(','))
    const nope = await call(d, 'nope')
    check('unknown command', nope.status === 404 && nope.text === 'Command nope not found', JSON.stringify(nope))
    const acl = await call(d, 'platform.window.close')
    check('refused platform operation', acl.status === 403 && acl.text === 'Command platform.window.close not allowed by ACL',
      JSON.stringify(acl))

    // A file seeded in the cache comes back byte for byte, and loads as an image through the file route.
    const seeded = join(cacheDir, 'seed', 't.jpg')
    mkdirSync(dirname(seeded), { recursive: true })
    const photos = join(root, 'ui', 'src', 'assets', 'login')
    copyFileSync(join(photos, '01.jpg'), seeded)
    const bytes = readFileSync(seeded)
    const rc = await call(d, 'read_cached', { path: seeded })
    check('readCached returns the bytes', rc.status === 200 && Buffer.from(rc.bytes ?? []).equals(bytes),
      `${rc.status} ${rc.text ?? rc.bytes?.length}`)
    const loadImage = `const [src, done] = arguments; const img = new Image();
      img.onload = () => done(img.naturalWidth + 'x' + img.naturalHeight); img.onerror = () => done('error'); img.src = src`
    const fileSrc = (p) => 'quillarix://app/__file/' + encodeURIComponent(p)
    check('cached image loads', (await d.executeAsyncScript(loadImage, fileSrc(seeded))) === '400x500')
    const outside = join(home, 'outside.jpg')
    copyFileSync(join(photos, '02.jpg'), outside)
    const status = await d.executeAsyncScript('const [u, done] = arguments; fetch(u).then((r) => done(r.status))',
      fileSrc(join(cacheDir, '..', 'outside.jpg')))
    check('path outside answers 403', status === 403, String(status))
    check('image outside fails', (await d.executeAsyncScript(loadImage, fileSrc(outside))) === 'error')

    // Events of an analysis reach the page before the command's answer.
    const shoot = join(home, 'shoot')
    mkdirSync(shoot)
    for (const f of ['03.jpg', '04.jpg', '05.jpg']) copyFileSync(join(photos, f), join(shoot, f))
    const opened = await call(d, 'open_folder', { path: shoot })
    const album = opened.status === 200 ? JSON.parse(opened.text) : null
    check('open a folder', album && album.id, JSON.stringify(opened).slice(0, 200))
    if (album) {
      const order = await d.executeAsyncScript(`const [id, done] = arguments; const seen = [];
        const emit = window.__qx.emit; window.__qx.emit = (n, p) => { seen.push(n); emit(n, p) };
        fetch('/__ipc/analyze_album', {method: 'POST', body: new TextEncoder().encode(JSON.stringify({id, force: false})),
          headers: {'Content-Type': 'application/json'}})
        .then(async (r) => { seen.push('reply:' + r.status); window.__qx.emit = emit; done([...seen, await r.text()]) })`, album.id)
      const text = order.pop()
      const reply = order.findIndex((n) => n.startsWith('reply:'))
      const analyzed = order.filter((n) => n === 'photo-analyzed').length
      if (order[reply] === 'reply:400' && text.startsWith('análise indisponível')) console.log('SKIP events before the answer: ' + text)
      else check('events before the answer', order[reply] === 'reply:200' && analyzed === 3 && reply === order.length - 1,
        JSON.stringify(order) + ' ' + text.slice(0, 300))
    }

    // Reveal goes to the file manager on the session bus.
    if (process.env.QX_FAKE_FILE_MANAGER) {
      const seen = join(home, 'revealed.txt')
      const fm = spawn(process.env.QX_FAKE_FILE_MANAGER, [seen], { stdio: ['ignore', 'pipe', 'inherit'] })
      await new Promise((r) => fm.stdout.once('data', r))
      const rv = await call(d, 'platform.fileManager.reveal', { path: join(shoot, '03.jpg') })
      fm.kill()
      const uris = existsSync(seen) ? readFileSync(seen, 'utf8') : ''
      check('reveal asks the file manager', rv.status === 200 && uris === `file://${join(shoot, '03.jpg')}\n`,
        JSON.stringify(rv) + ' ' + uris)
    }

    mkdirSync(shots, { recursive: true })
    writeFileSync(join(shots, 'window.png'), await d.takeScreenshot(), 'base64')
    // Stored just before the window closes; the next run reads it.
    await d.executeScript("localStorage.setItem('qx-e2e', 'kept')")
    await d.close()
    const code = await h.waitExit(10000)
    check('closing the window exits 0', code === '0', code)
    await d.quit().catch(() => {})

    // ---- second run, with a folder argument: GApplication must not see it ----
    const folder = join(home, 'shoot')
    const d2 = await driver.session([folder])
    const start = await call(d2, 'startup_folder')
    check('a folder argument is the start-up folder', start.status === 200 && JSON.parse(start.text) === folder, JSON.stringify(start))
    check('local storage survives a restart', (await d2.executeScript("return localStorage.getItem('qx-e2e')")) === 'kept')
    await d2.quit().catch(() => {})
  } finally {
    driver.stop()
  }
})

journey('start-up failure', async () => {
  const { env } = makeHome()
  // A plain file where the albums folder should be stops the start-up with 101.
  const bad = mkdtempSync(join(tmpdir(), 'qx-e2e-bad-'))
  const badData = join(bad, 'data', 'br.com.vorn.quillarix')
  mkdirSync(badData, { recursive: true })
  writeFileSync(join(badData, 'albums'), '')
  const r = spawnSync(binary, [], { env: { ...env, HOME: bad, XDG_DATA_HOME: join(bad, 'data'), XDG_CACHE_HOME: join(bad, 'cache') },
    encoding: 'utf8', timeout: 20000 })
  check('albums as a file exits 101', r.status === 101, `${r.status} ${r.stderr}`)
  check('start-up failure message', r.stderr.includes('falha ao preparar a aplicação (setup_app): '), r.stderr)
})

await runJourneys()
