// Files dragged from another window onto ours reach the page as the shell's drag events, with the
// dropped paths; a drag that leaves again ends with a leave event, a drop with none.
import { spawn, spawnSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { check, inWindow, journey, makeHome } from './lib.mjs'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const xdo = (...a) => spawnSync('xdotool', a.map(String))

// Presses on the source window, moves over ours in steps, then releases at (endX, 300).
async function drag(endX) {
  xdo('mousemove', 1700, 200)
  await sleep(200)
  xdo('mousedown', 1)
  await sleep(200)
  for (let x = 1660; x > 600; x -= 80) {
    xdo('mousemove', x, 300)
    await sleep(60)
  }
  await sleep(400)
  for (let x = 600; x < endX; x += 80) {
    xdo('mousemove', x, 300)
    await sleep(60)
  }
  xdo('mousemove', endX, 310)
  await sleep(300)
  xdo('mouseup', 1)
  await sleep(1200)
}

journey('files dropped on the window', async () => {
  const source = process.env.QX_DRAG_SOURCE
  if (!source || spawnSync('xdotool', ['version']).status !== 0) {
    console.log('SKIP files dropped on the window: no xdotool or drag source')
    return
  }
  const h = makeHome()
  const files = [join(h.home, 'IMG 0001.jpg'), join(h.home, 'ação.jpg')]
  for (const f of files) writeFileSync(f, 'x')
  await inWindow(h, async (d) => {
    await d.executeScript(`window.__drops = []; const emit = window.__qx.emit;
      window.__qx.emit = (n, p) => { if (n.startsWith('platform:drag')) window.__drops.push([n, p]); emit(n, p) }`)
    const src = spawn(source, files, { stdio: ['ignore', 'pipe', 'inherit'] })
    try {
      await new Promise((r) => src.stdout.once('data', r))
      await sleep(500)
      const seen = async () => d.executeScript('const s = window.__drops; window.__drops = []; return s')
      const names = (events) => [...new Set(events.map(([n]) => n))]

      await drag(1700) // over our window and back: released on the source
      const passing = await seen()
      check('a drag that passes over enters and leaves', JSON.stringify(names(passing)) ===
        JSON.stringify(['platform:drag-enter', 'platform:drag-over', 'platform:drag-leave']), JSON.stringify(passing))
      check('a leave carries no paths', passing.at(-1)?.[1] === null, JSON.stringify(passing.at(-1)))

      await drag(650) // released over our window
      const dropped = await seen()
      check('a drop enters, moves over and drops, with no leave',
        JSON.stringify(names(dropped)) === JSON.stringify(['platform:drag-enter', 'platform:drag-over', 'platform:drag-drop']),
        JSON.stringify(dropped))
      const last = dropped.at(-1)
      check('the drop carries the dropped paths', last?.[0] === 'platform:drag-drop' &&
        JSON.stringify(last[1]) === JSON.stringify({ paths: files }), JSON.stringify(last))
      check('the enter carries them too', JSON.stringify(dropped[0]?.[1]) === JSON.stringify({ paths: files }),
        JSON.stringify(dropped[0]))
    } finally {
      src.kill()
    }
  })
})
