// Debian's Chromium driven by playwright-core (never a browser download): a fresh profile per run,
// the window size, locale and time zone of the program, and a guard that fails the test on any page
// error and on any request that leaves the page's own origin.
import { chromium } from 'playwright-core'
import { existsSync, mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export const CHROMIUM = process.env.QX_CHROMIUM ?? '/usr/bin/chromium'
export const SHOTS = fileURLToPath(new URL('../../../../build/page-shots/', import.meta.url))

/** Why the page tests cannot run here, or null. */
export function missing(dist) {
  if (!existsSync(CHROMIUM)) return `${CHROMIUM} is not installed (scripts/deps lists chromium)`
  if (!existsSync(join(dist, 'index.html'))) return `${dist} has no build (make build writes it)`
  return null
}

export async function launch() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--disable-quic', '--no-first-run', '--disable-dev-shm-usage',
    ],
  })
}

/**
 * A page on `origin` with the stand-in native side installed. `context` adds browser-context options
 * (colour scheme, user agent, reduced motion); `init(context)` runs before the first load.
 * `problems()` lists the page errors and
 * the foreign requests seen so far; `close()` fails when there were any.
 */
export async function openPage(browser, { origin, native, path = '/', context: options = {}, init }) {
  const context = await browser.newContext({
    viewport: { width: 1480, height: 940 }, locale: 'pt-BR', timezoneId: 'UTC', ...options,
  })
  // Locator waits and actions give up after a minute, not Playwright's 30 s: on a starved machine one
  // click has taken longer than that. A wrong page still fails, only later.
  context.setDefaultTimeout(60_000)
  // What the page must find at its first load: a fake clock, stored preferences.
  if (init) await init(context)
  const problems = []
  await context.route((url) => url.origin !== origin, async (route) => {
    problems.push('request to another origin: ' + route.request().url())
    await route.abort()
  })
  const page = await context.newPage()
  page.on('pageerror', (e) => problems.push('page error: ' + (e.stack || e.message)))
  if (native) await native.install(page)
  await page.goto(origin + path)
  return {
    page,
    context,
    problems: () => [...problems],
    async shot(suite, name) {
      const file = join(SHOTS, suite, name + '.png')
      mkdirSync(dirname(file), { recursive: true })
      await page.screenshot({ path: file })
      return file
    },
    async close() {
      await context.close()
      if (problems.length) throw new Error(problems.join('\n'))
    },
  }
}
