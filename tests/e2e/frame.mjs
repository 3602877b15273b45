// The app frame in the real window, as a person meets it: the first login through the login screen,
// a restored start, signing out from the account menu, the top bar moving and maximising the
// window, and the window's colour before the page has painted.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { By, Key, until } from 'selenium-webdriver'
import { spawn, spawnSync } from 'node:child_process'
import { binary, check, inPage, inWindow, journey, makeHome, shots, waitFor } from './lib.mjs'
import { readPng } from './png.mjs'
import { startFakeProvider } from './fake_provider.mjs'
import { findWindow, geometry, installed, pressAndDrag, screenShot, secret, startKeyring, withWindowManager, xdo } from './desktop.mjs'

const TOKEN = 'vorn-access-51ac'
const ACCOUNT = { nome: 'Bia Reis', emailUsuario: 'bia@ex.com', nomeEstudio: 'Estúdio Reis' }
// What the provider answers for the stored token on the next start: the profile has changed meanwhile.
const FRESH = { ...ACCOUNT, nome: 'Beatriz Reis' }

function shot(d, name) {
  mkdirSync(shots, { recursive: true })
  return d.takeScreenshot().then((png) => writeFileSync(join(shots, name), png, 'base64'))
}

/** Until `css` is in the page; the element. */
const shown = (d, css, ms = 30_000) => d.wait(until.elementLocated(By.css(css)), ms)

/**
 * From the page's first script call until the splash is gone, the screens seen (polled); the
 * login screen and the main interface are exclusive, so seeing only the splash and then the main
 * interface proves the login screen never came.
 */
async function screensUntilSettled(d) {
  const seen = []
  // A start on a busy machine can take long: a minute's bound.
  for (const end = Date.now() + 60_000; Date.now() < end;) {
    const now = await d.executeScript(`return document.querySelector('.splash') ? 'splash'
      : document.querySelector('.login') ? 'login' : document.querySelector('.app .topbar') ? 'main' : 'none'`)
    if (seen.at(-1) !== now) seen.push(now)
    if (now === 'login' || now === 'main') return seen
    await new Promise((r) => setTimeout(r, 20))
  }
  return seen
}

/**
 * A home with its own credential store, and a maker's provider on 127.0.0.1 that signs in
 * "bia" / "segredo" and answers the session check with FRESH; `fn(h, provider)`.
 */
async function withAccount(prefix, fn) {
  for (const tool of ['gnome-keyring-daemon', 'secret-tool', 'dbus-send']) {
    if (!installed(tool)) return console.log(`SKIP ${prefix} (${tool} is not installed)`)
  }
  const provider = await startFakeProvider({
    'POST /api/quillarix/auth/login': ({ body }) => body?.user === 'bia' && body?.password === 'segredo'
      ? { status: 200, body: { token: TOKEN, user: ACCOUNT } }
      : { status: 401, body: {} },
    'GET /api/quillarix/auth/me': ({ headers }) => headers.authorization === `Bearer ${TOKEN}`
      ? { status: 200, body: { user: FRESH } }
      : { status: 401, body: {} },
  })
  const h = makeHome(prefix)
  h.env.QUILLARIX_API_VORN = provider.url
  // The partner's provider is never asked here; should it be, nothing answers.
  h.env.QUILLARIX_API_MOVELA = 'http://127.0.0.1:9'
  const keyring = await startKeyring(h)
  try {
    await fn(h, provider)
  } finally {
    keyring.kill()
    await provider.stop().catch(() => {})
  }
}

/** A stored session of the maker's provider, made through the login module in a window of its own. */
async function signedIn(h) {
  await inWindow(h, (d) => inPage(d, `await t.auth.vornClient.login('bia', 'segredo'); return null`))
}

journey('first login', () => withAccount('qx-e2e-first-login-', async (h, provider) => {
  await inWindow(h, async (d) => {
    const seen = await screensUntilSettled(d)
    check('no stored session: the login screen', seen.at(-1) === 'login', JSON.stringify(seen))
    await shown(d, '.login .provider-tab.on')
    // Let the mosaic and the partner's logo settle for the picture.
    await d.sleep(1500)
    await shot(d, 'login.png')
    const tab = await d.findElement(By.css('.provider-tab.on')).getAttribute('data-provider')
    check('the partner\'s tab is chosen at first', tab === 'movela', tab)

    await d.findElement(By.css('.provider-tab[data-provider="vorn"]')).click()
    await d.wait(async () => (await d.findElement(By.css('.provider-tab.on')).getAttribute('data-provider')) === 'vorn', 30_000)
    check('the maker\'s form asks for the user and the password',
      (await d.findElement(By.css('label[for="login-user"]')).getText()) === 'Usuário ou e-mail' &&
      (await d.findElement(By.css('label[for="login-password"]')).getText()).trim() === 'Senha')
    // A wrong password first: the error line, nothing stored.
    await d.findElement(By.id('login-user')).sendKeys('  bia ')
    await d.findElement(By.id('login-password')).sendKeys('errada')
    await d.findElement(By.xpath("//form//button[@type='submit'][normalize-space(.)='Entrar']")).click()
    const error = await shown(d, '.login .login-error')
    await d.wait(async () => (await error.getText()) !== '', 30_000)
    check('a refused password shows the error line', (await error.getText()) === 'Usuário ou senha inválidos.', await error.getText())
    check('and stores nothing', !existsSync(join(h.dataDir, 'session.json')) && secret(h, 'access_token') === null)

    // The password typed over, and Enter in the field.
    const password = await d.findElement(By.id('login-password'))
    await password.click()
    await d.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform()
    await password.sendKeys('segredo', Key.ENTER)
    await shown(d, '.app .topbar').catch(async (e) => {
      await shot(d, 'first-login-failed.png')
      throw new Error(`${e.message}: ${JSON.stringify(provider.requests.map((r) => r.body))}`)
    })
    const req = provider.requests.filter((r) => r.path === '/api/quillarix/auth/login')
    check('two login requests, the user trimmed', req.length === 2 && req[1].method === 'POST' &&
      JSON.stringify(req[1].body) === '{"password":"segredo","user":"bia"}', JSON.stringify(req.map((r) => r.body)))
    check('the main interface shows the account', (await d.findElement(By.css('.tb-avatar')).getAttribute('title')) === 'Bia Reis' &&
      (await d.findElement(By.css('.tb-initials')).getText()) === 'BR')
    check('the user is remembered trimmed', (await d.executeScript("return localStorage.getItem('quillarix:login:user:vorn')")) === 'bia')
    await d.sleep(500)
    await shot(d, 'first-login-main.png')
  })
  const file = join(h.dataDir, 'session.json')
  const text = existsSync(file) ? readFileSync(file, 'utf8') : ''
  const stored = text ? JSON.parse(text) : {}
  check('session.json holds provider, profile and savedAt, no token',
    JSON.stringify(Object.keys(stored)) === '["provider","profile","savedAt"]' && stored.provider === 'vorn' &&
    stored.profile?.name === 'Bia Reis' && !text.includes(TOKEN), text)
  check('the token is in the credential store', secret(h, 'access_token') === TOKEN)
}))

journey('restored start', () => withAccount('qx-e2e-restored-', async (h, provider) => {
  await signedIn(h)
  const logins = provider.requests.length
  await inWindow(h, async (d) => {
    const seen = await screensUntilSettled(d)
    check('a stored session opens the main interface without the login screen', seen.at(-1) === 'main' && !seen.includes('login'),
      JSON.stringify(seen))
    const me = provider.requests.slice(logins)
    check('checked once against the provider with the stored token', me.length === 1 && me[0].method === 'GET' &&
      me[0].path === '/api/quillarix/auth/me' && me[0].headers.authorization === `Bearer ${TOKEN}`, JSON.stringify(me))
    await d.wait(async () => (await d.findElement(By.css('.tb-avatar')).getAttribute('title')) === 'Beatriz Reis', 30_000)
      .catch(() => {})
    check('the fresh name is shown', (await d.findElement(By.css('.tb-avatar')).getAttribute('title')) === 'Beatriz Reis')
    check('online: no amber dot', (await d.findElements(By.css('.offline-dot'))).length === 0)
  })
  const stored = JSON.parse(readFileSync(join(h.dataDir, 'session.json'), 'utf8'))
  check('the check saves nothing', stored.profile?.name === 'Bia Reis', JSON.stringify(stored))

  await provider.stop()
  await inWindow(h, async (d) => {
    const seen = await screensUntilSettled(d)
    check('with the provider stopped, still the main interface', seen.at(-1) === 'main' && !seen.includes('login'), JSON.stringify(seen))
    const dot = await d.findElements(By.css('.tb-avatar .offline-dot'))
    check('the amber dot, titled', dot.length === 1 && (await dot[0].getAttribute('title')) === 'Sem conexão: usando a sessão salva')
    await d.findElement(By.css('.tb-avatar')).click()
    const who = await shown(d, '.account-menu .who-name')
    const name = await d.executeScript('return arguments[0].textContent', who)
    check('the account menu shows the stored account', name === 'Bia Reis', name)
    await shot(d, 'restored-offline.png')
  })
}))

journey('sign-out', () => withAccount('qx-e2e-sign-out-', async (h) => {
  await signedIn(h)
  check('signed in: both the session file and the token', existsSync(join(h.dataDir, 'session.json')) && secret(h, 'access_token') === TOKEN)
  await inWindow(h, async (d) => {
    await shown(d, '.app .topbar')
    await d.findElement(By.css('.tb-avatar')).click()
    await shown(d, '.account-menu')
    await d.findElement(By.xpath("//*[contains(@class,'account-menu')]//button[normalize-space(.)='Sair']")).click()
    await shown(d, '.login .provider-tab')
    check('Sair shows the login screen', (await d.findElements(By.css('.app .topbar'))).length === 0)
    await d.sleep(1500)
    await shot(d, 'signed-out.png')
  })
  check('both credential-store entries are gone', secret(h, 'access_token') === null && secret(h, 'refresh_token') === null)
  check('and the session file', !existsSync(join(h.dataDir, 'session.json')))
  // The next start has nothing to restore.
  await inWindow(h, async (d) => {
    const seen = await screensUntilSettled(d)
    check('the next start shows the login screen', seen.at(-1) === 'login', JSON.stringify(seen))
  })
}))

journey('drag region', async () => {
  const h = makeHome('qx-e2e-drag-')
  await withWindowManager(h, 'drag region', () => inWindow(h, async (d) => {
    await inPage(d, `t.store.state.session = { provider: 'vorn', profile: { name: 'Teste' } }; t.store.state.faceAnalysis = false; return null`)
    await shown(d, '.app .topbar')
    const wid = await findWindow('Quillarix')
    // Page points are window points: the view fills the window.
    // The bar's middle on the home screen, between the crumbs and the buttons.
    const centre = await d.executeScript(`const r = document.querySelector('.topbar').getBoundingClientRect();
      const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2)
      const el = document.elementFromPoint(x, y)
      return [x, y, !!el.closest('[data-qx-drag-region]') && !el.closest('button, a, input')]`)
    const button = await d.executeScript(`const r = document.querySelector('.topbar button[title="Atalhos (?)"]').getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`)
    check('the top bar\'s centre is an empty part of a drag region', centre[2] === true, JSON.stringify(centre))
    const before = geometry(wid)
    // The window follows once the shell has begun the move the page asks for after the first
    // motion: the button stays down until that call has answered, however long a busy machine takes.
    await d.executeScript(`window.__movesAsked = 0
      const f = window.fetch
      window.fetch = (...a) => f(...a).then((r) => { if (String(a[0]).endsWith('/platform.window.startDrag')) window.__movesAsked++; return r })`)
    await pressAndDrag(wid, centre[0], centre[1], 160, 90,
      () => waitFor(d, 'the move asked of the window', 'return window.__movesAsked > 0', 30_000))
    const moved = await settled(wid, (g) => g.x - before.x === 160 && g.y - before.y === 90)
    check('dragging the empty centre moves the window with the pointer',
      moved.x - before.x === 160 && moved.y - before.y === 90 && moved.width === before.width,
      JSON.stringify({ before, moved }))
    if (!screenShot(join(shots, 'drag-moved.png'))) console.log('   (no picture of the screen: xwd failed)')

    await pressAndDrag(wid, button[0], button[1], -120, 60)
    const after = geometry(wid)
    check('a press on a button of the bar does not move it', after.x === moved.x && after.y === moved.y, JSON.stringify({ moved, after }))

    // A double press on the empty bar maximises the window, another restores it.
    const barCentre = () => d.executeScript(`const r = document.querySelector('.topbar').getBoundingClientRect()
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`)
    const [screenW, screenH] = xdo('getdisplaygeometry').split(/\s+/).map(Number)
    let [x, y] = await barCentre()
    await doublePress(wid, x, y)
    const big = await settled(wid, (g) => g.width > after.width)
    check('a double press on the bar maximises the window',
      big.width > after.width && big.height > after.height && big.width <= screenW && big.height <= screenH,
      JSON.stringify({ after, big, screenW, screenH }))
    if (!screenShot(join(shots, 'drag-maximised.png'))) console.log('   (no picture of the screen: xwd failed)')
    ;[x, y] = await barCentre()
    await doublePress(wid, x, y)
    const back = await settled(wid, (g) => g.width === after.width)
    check('and another restores it', back.width === after.width && back.height === after.height, JSON.stringify({ after, back }))
    check('the page still answers', (await d.executeScript('return 1 + 1')) === 2)
  }))
})

/** Two quick presses of the first button at (x, y) of the window, as a person double-clicks. */
async function doublePress(wid, x, y) {
  xdo('mousemove', '--window', wid, x, y)
  await new Promise((r) => setTimeout(r, 150))
  xdo('click', '--repeat', 2, '--delay', 90, 1)
}

/** The window's geometry once `done(geometry)` holds, or after thirty seconds. */
async function settled(wid, done) {
  let g = geometry(wid)
  for (const end = Date.now() + 30_000; !done(g) && Date.now() < end;) {
    await new Promise((r) => setTimeout(r, 100))
    g = geometry(wid)
  }
  // the window manager may still adjust the frame: one more look after it rests
  await new Promise((r) => setTimeout(r, 300))
  return geometry(wid)
}

// ---- the window before the page paints ----

/** Every process under `pid`, through the child lists of each of its threads. */
function descendants(pid) {
  const found = []
  const walk = (p) => {
    let tasks = []
    try { tasks = readdirSync(`/proc/${p}/task`) } catch { return }
    for (const t of tasks) {
      let kids = ''
      try { kids = readFileSync(`/proc/${p}/task/${t}/children`, 'utf8') } catch { continue }
      for (const k of kids.split(/\s+/).filter(Boolean)) {
        found.push(Number(k))
        walk(k)
      }
    }
  }
  walk(pid)
  return found
}
const processName = (pid) => { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() } catch { return '' } }
const pause = (ms) => new Promise((r) => setTimeout(r, ms))

/** The colours of a picture of the window and how many pixels have each, as "#rrggbb" keys. */
function colours(file) {
  const { rgb } = readPng(file)
  const count = new Map()
  for (let i = 0; i < rgb.length; i += 3) {
    const key = '#' + [rgb[i], rgb[i + 1], rgb[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join('')
    count.set(key, (count.get(key) ?? 0) + 1)
  }
  return count
}

journey('window before the page paints', async () => {
  if (!installed('xdotool', 'xwd')) return console.log('SKIP window before the page paints (xdotool and xwd are needed)')
  const h = makeHome('qx-e2e-early-')
  mkdirSync(shots, { recursive: true })
  const app = spawn(binary, [], { env: h.env, stdio: 'ignore' })
  const held = new Set()
  // The page's process is stopped as soon as it exists, so that nothing of the page is painted
  // while the window shows: what shows is the window's own background.
  const hold = () => {
    for (const p of descendants(app.pid)) {
      if (held.has(p) || !processName(p).startsWith('WebKitWebProces')) continue
      process.kill(p, 'SIGSTOP')
      held.add(p)
    }
  }
  try {
    let wid = null
    for (const end = Date.now() + 60_000; !wid && Date.now() < end;) {
      hold()
      const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Quillarix$'], { encoding: 'utf8' })
      wid = r.status === 0 ? r.stdout.trim().split('\n').filter(Boolean).at(-1) : null
      if (!wid) await pause(5)
    }
    check('the window shows', !!wid)
    if (!wid) return
    // Held for a second at least, and until the page's process has started.
    for (let i = 0, end = Date.now() + 60_000; i < 100 || (held.size === 0 && Date.now() < end); i++) {
      hold()
      await pause(10)
    }
    check('the page\'s process is held', held.size > 0, String(held.size))
    const early = join(shots, 'window-before-paint.png')
    const seen = screenShot(early, wid) ? colours(early) : null
    const top = seen ? [...seen].sort((a, b) => b[1] - a[1]).slice(0, 3) : []
    check('before the page paints, the whole window is #0b0c0f', seen?.size === 1 && seen.has('#0b0c0f'), JSON.stringify(top))

    // Let go: the page paints over it, so the picture above was taken before it did.
    for (const p of held) process.kill(p, 'SIGCONT')
    let painted = false
    for (let i = 0; i < 120 && !painted; i++) {
      await pause(500)
      const later = join(shots, 'window-after-paint.png')
      painted = screenShot(later, wid) && colours(later).size > 1
    }
    check('once let go, the page paints', painted)
  } finally {
    for (const p of held) { try { process.kill(p, 'SIGCONT') } catch { /* gone */ } }
    const gone = new Promise((r) => app.once('exit', r))
    app.kill()
    await gone
  }
})
