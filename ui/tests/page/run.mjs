// `npm run test:page [-- name ...]`: the page tests (tests/page/<name>.test.mjs, all without names)
// on node's test runner, one file at a time: they share the machine's one Chromium budget.
import { spawnSync } from 'node:child_process'
import { existsSync, readdirSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

const dir = fileURLToPath(new URL('.', import.meta.url))
const names = process.argv.slice(2)
const files = names.length
  ? names.map((n) => `${dir}${n}.test.mjs`)
  : readdirSync(dir).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => dir + f)
for (const f of files) {
  if (!existsSync(f)) {
    console.error(`no page test ${f}`)
    process.exit(2)
  }
}
const r = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], { stdio: 'inherit' })
process.exit(r.status ?? 1)
