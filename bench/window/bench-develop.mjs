// The preview renderer and the mask builder timed in the real window (WebKitGTK under Xvfb, through
// WebKitWebDriver), with the same page functions as `npm run bench:develop` in headless Chromium:
// draws of a 2048 x 1365 output against a pass-through shader, a preview load against a bare decode,
// draws per frame while a slider moves for 3 s, and buildMask of a photo with five faces.
//   xvfb-run -a dbus-run-session -- node bench/window/bench-develop.mjs   (QX_BINARY: the automation build)
import { mkdirSync } from 'node:fs'
import { loadavg } from 'node:os'
import { join } from 'node:path'
import { developTimings, prepareFiles } from '../../ui/bench/develop-steps.mjs'
import { inPage, makeHome, startDriver } from '../../tests/e2e/lib.mjs'

const h = makeHome('qx-bench-develop-')
// The page may read only the program's own cache folder.
const cache = join(h.cacheDir, 'bench')
mkdirSync(cache, { recursive: true })
prepareFiles(cache)
const driver = await startDriver(h)
try {
  const d = await driver.session()
  console.log(`== window (WebKitGTK), load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`)
  if (!(await d.executeScript("return !!document.createElement('canvas').getContext('webgl2')"))) {
    console.log('   SKIP: the view offers no WebGL2 here')
  } else {
    await developTimings((fn, arg) => inPage(d, `return await (${fn.toString()})(args[0])`, arg), cache)
  }
  await d.quit()
} finally {
  driver.stop()
}
