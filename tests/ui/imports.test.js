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
