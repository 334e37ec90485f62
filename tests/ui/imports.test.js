// The modules of the page import one another one way: the render cycle knows no screen, screens
// never reach the shell above them, and no chain of imports comes back to where it started.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, normalize, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const src = join(dirname(fileURLToPath(import.meta.url)), '../../ui/src');

function modules(dir) {
  return readdirSync(dir).flatMap((f) => {
    const p = join(dir, f);
    if (statSync(p).isDirectory()) return modules(p);
    return p.endsWith('.js') ? [p] : [];
  });
}

const graph = new Map(
  modules(src).map((file) => {
    const text = readFileSync(file, 'utf8');
    const deps = [...text.matchAll(/^import\b[^;]*?from '(\.[^']+)'/gms)].map((m) => normalize(join(dirname(file), m[1])));
    return [relative(src, file), deps.map((d) => relative(src, d))];
  }),
);

test('no module imports itself through others', () => {
  const done = new Set();
  const path = [];
  const visit = (name) => {
    const at = path.indexOf(name);
    assert.equal(at, -1, `import circle: ${path.slice(at).concat(name).join(' → ')}`);
    if (done.has(name)) return;
    path.push(name);
    for (const dep of graph.get(name) || []) visit(dep);
    path.pop();
    done.add(name);
  };
  for (const name of graph.keys()) visit(name);
});

test('the render cycle and the screens stay below the shell', () => {
  assert.ok(graph.has('cycle.js'));
  assert.deepEqual(graph.get('cycle.js').filter((d) => d.startsWith('screens/') || d === 'shell.js'), []);
  for (const [name, deps] of graph) {
    if (name.startsWith('screens/')) assert.ok(!deps.includes('shell.js'), `${name} imports the shell`);
  }
});

test('the background imports nothing of the page', () => {
  assert.ok(graph.has('background/start.js'));
  for (const [name, deps] of graph) {
    if (name.startsWith('background/')) assert.deepEqual(deps.filter((d) => !d.startsWith('background/')), [], name);
  }
});

// A module declares; only the page's entry starts anything. A statement at a module's top level
// that is not a declaration (a call, a loop, a condition) would run whenever a test or another
// module imports it.
test('importing a module of the page runs nothing but its declarations', () => {
  const declaration = /^(import|export|const|let|var|function|async function|class)\b/;
  const statement = /^(for|if|while|do|try|switch)\b|^[\w$.]+\s*\(|^[\w$.]+\s*[-+*/]?=[^=>]/;
  for (const file of modules(src)) {
    const name = relative(src, file);
    if (name === 'main.js') continue;
    readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
      if (!declaration.test(line)) assert.ok(!statement.test(line), `${name}:${i + 1} runs at import: ${line}`);
    });
  }
});
