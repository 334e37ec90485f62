// Builds the front end for embedding:
//   node build.mjs OUT_DIR MANIFEST
// index.html names its module script and its stylesheet by source path
// (<script type="module" src="/src/…"> and <link rel="stylesheet" href="/styles/…">);
// esbuild bundles and minifies each into OUT_DIR/assets/index-TAG.js and
// index-TAG.css (TAG: a content hash) and the page is rewritten to those
// names. Everything under assets/ is copied as it is. MANIFEST lists the
// files for the embedding tool, with the script whose hash the policy needs.
import { build } from 'esbuild';
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = dirname(fileURLToPath(import.meta.url));
const [outArg, manifestArg] = process.argv.slice(2);
if (!outArg || !manifestArg) {
  console.error('usage: node build.mjs OUT_DIR MANIFEST');
  process.exit(2);
}
const out = resolve(outArg);

const page = readFileSync(join(ui, 'index.html'), 'utf8');
const scriptTag = /<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)"[^>]*>/.exec(page);
const styleTag = /<link\b[^>]*\brel="stylesheet"[^>]*\bhref="([^"]+)"[^>]*>/.exec(page);
if (!scriptTag || !styleTag) {
  console.error('index.html must name one module script and one stylesheet');
  process.exit(1);
}

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, 'assets'), { recursive: true });

const result = await build({
  absWorkingDir: ui,
  entryPoints: [join(ui, scriptTag[1]), join(ui, styleTag[1])],
  bundle: true,
  minify: true,
  format: 'esm',
  target: 'es2022',
  outdir: join(out, 'assets'),
  entryNames: 'index-[hash]',
  // The stylesheet refers to the font and images by their served paths.
  external: ['/assets/*'],
  metafile: true,
  legalComments: 'none',
  logLevel: 'warning',
});

const built = Object.keys(result.metafile.outputs).map((p) => '/' + relative(out, resolve(ui, p)));
const script = built.find((p) => p.endsWith('.js'));
const style = built.find((p) => p.endsWith('.css'));

let html = page.replace(scriptTag[1], script).replace(styleTag[1], style);
writeFileSync(join(out, 'index.html'), html);

const files = ['/index.html', script, style];
const assets = join(ui, 'assets');
if (existsSync(assets)) {
  for (const name of readdirSync(assets).sort()) {
    if (!statSync(join(assets, name)).isFile()) continue;
    cpSync(join(assets, name), join(out, 'assets', name));
    files.push('/assets/' + name);
  }
}
// The display face comes as it is from its pinned npm package (SIL Open Font
// License, text kept in assets/src): its Latin file covers every French text.
cpSync(join(ui, 'node_modules/@fontsource-variable/comfortaa/files/comfortaa-latin-wght-normal.woff2'),
  join(out, 'assets', 'comfortaa.woff2'));
files.push('/assets/comfortaa.woff2');
writeFileSync(resolve(manifestArg), JSON.stringify({ dist: out, script, files }, null, 2) + '\n');
