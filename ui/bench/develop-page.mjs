// The preview renderer and the mask builder timed in headless Chromium on the built page (ui/dist):
// draws of a 2048 x 1365 output against a pass-through shader, a preview load against a bare decode,
// draws per frame while a slider moves for 3 s, and buildMask of a photo with five faces.
// Run with `npm run bench:develop` after the build; prints figures, asserts nothing.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { DIST, startServer } from '../tests/page/harness/server.mjs'
import { createNative } from '../tests/page/harness/native.mjs'
import { launch, missing, openPage } from '../tests/page/harness/browser.mjs'
import { developTimings, prepareFiles } from './develop-steps.mjs'

const skip = missing(DIST)
if (skip) {
  console.log('develop bench: SKIP (' + skip + ')')
  process.exit(0)
}

const cache = mkdtempSync(join(tmpdir(), 'qx-bench-'))
prepareFiles(cache)
const server = await startServer({ cacheDir: cache })
const native = createNative({ cacheDir: cache })
const browser = await launch()
const tab = await openPage(browser, { origin: server.origin, native })
await tab.page.waitForFunction(() => window.__qxTest)

try {
  console.log('== headless Chromium')
  await developTimings((fn, arg) => tab.page.evaluate(fn, arg), cache)
} finally {
  await tab.close()
  await browser.close()
  await server.close()
  rmSync(cache, { recursive: true, force: true })
}
