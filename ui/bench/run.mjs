// Bundles each benchmark the way the page is shipped (one module, imports
// resolved, Vue in production mode) and runs it. Under a dev-time loader each
// imported name becomes a property read, which slows the hot loops and would
// make the figures meaningless.
import { build } from 'esbuild'
import { fileURLToPath, pathToFileURL } from 'node:url'

// Vite's worker-URL imports (the face workers) have no meaning outside the page: an empty URL.
const workerUrls = {
  name: 'worker-urls',
  setup(b) {
    b.onResolve({ filter: /\?worker&url$/ }, (a) => ({ path: a.path, namespace: 'worker-url' }))
    b.onLoad({ filter: /.*/, namespace: 'worker-url' }, () => ({ contents: 'export default ""', loader: 'js' }))
  },
}

for (const name of ['page-logic', 'export']) {
  const entry = fileURLToPath(new URL(`./${name}.ts`, import.meta.url))
  const outfile = fileURLToPath(new URL(`../node_modules/.bench/${name}.mjs`, import.meta.url))
  await build({
    entryPoints: [entry],
    outfile,
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'es2022',
    define: { 'process.env.NODE_ENV': '"production"' },
    // The face library is loaded on demand in the page only; the timed logic never imports it.
    external: ['@vladmandic/face-api'],
    logLevel: 'error',
    plugins: [workerUrls],
  })
  await import(pathToFileURL(outfile).href)
}
