// Budgets of the import dialog on the real window, with a 10 000-line
// statement and 10 000 invoices:
// - dropping both fills the two cards within 1.3 times the time of the two
//   preview_file commands themselves;
// - the run of step 3 reaches the painted session page within 1.3 times
//   create_session's own time plus the session page's 150 ms;
// - the page keeps drawing frames during a long preview (no gap over 100 ms).
// The figures are printed; each is the median of three rounds.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { statementAndInvoices, writeBooks } from './books.js';
import { launch } from './harness.js';
import { booted, pressEscape, reducedMotionHome } from './importing.js';

const dir = mkdtempSync(path.join(tmpdir(), 'tallimo-perf-'));
const statement = path.join(dir, 'releve_10000.xlsx');
const invoices = path.join(dir, 'factures_10000.xlsx');
const ROUNDS = 3;

let app;
before(async () => {
  const { statement: st, invoices: inv } = statementAndInvoices(10000, { invoiceCount: 10000 });
  writeBooks([{ path: statement, rows: st }, { path: invoices, rows: inv }]);
  // Reduced motion: the run's four progress items then take no time of
  // their own, so the run measures the commands and the page.
  app = await launch({ home: reducedMotionHome(mkdtempSync(path.join(tmpdir(), 'tallimo-e2e-'))) });
  await booted(app);
});
after(async () => {
  await app?.quit();
  rmSync(dir, { recursive: true, force: true });
});

const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// In the page: one bridge call, timed.
const timedCalls = (calls) => app.execAsync(async (list) => {
  const post = (cmd, args) => window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd, args }))
    .then(t => { const a = JSON.parse(t); if ('err' in a) throw a.err; return a.ok; });
  const start = performance.now();
  for (const [cmd, args] of list) await post(cmd, args);
  return performance.now() - start;
}, calls);

// In the page: drops the files through GTK, then waits for both cards to be
// filled; answers the elapsed time and the longest gap between two frames.
const timedDrop = (paths) => app.execAsync(async (files) => {
  const post = (cmd, args) => window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd, args }));
  let last = performance.now();
  let gap = 0;
  let watching = true;
  const frame = (now) => { gap = Math.max(gap, now - last); last = now; if (watching) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  const start = performance.now();
  const filled = new Promise(resolve => {
    const check = () => document.querySelectorAll('#modalRoot .drop.filled').length === 2;
    const observer = new MutationObserver(() => { if (check()) { observer.disconnect(); resolve(performance.now()); } });
    observer.observe(document.getElementById('modalRoot'), { childList: true, subtree: true });
  });
  await post('test:drop', { paths: files });
  const end = await filled;
  watching = false;
  return { elapsed: end - start, gap };
}, paths);

test('dropping 10 000 lines and 10 000 invoices fills both cards', async () => {
  const own = [];
  const page = [];
  const gaps = [];
  for (let round = 0; round < ROUNDS; round++) {
    own.push(await timedCalls([['preview_file', { path: statement }], ['preview_file', { path: invoices }]]));
    const drop = await timedDrop([statement, invoices]);
    page.push(drop.elapsed);
    gaps.push(drop.gap);
    await pressEscape(app);
    await app.waitFor("!document.querySelector('#modalRoot .win')");
  }
  const ownMs = median(own);
  const pageMs = median(page);
  console.log(`previews: commands ${ownMs.toFixed(0)} ms, cards filled ${pageMs.toFixed(0)} ms (${(pageMs / ownMs).toFixed(2)}x); longest frame gap ${Math.max(...gaps).toFixed(0)} ms`);
  assert.ok(pageMs <= 1.3 * ownMs, `cards filled in ${pageMs} ms, commands ${ownMs} ms`);
  assert.ok(Math.max(...gaps) <= 100, `frame gap ${Math.max(...gaps)} ms`);
});

test('the run of step 3 reaches the painted session page', async () => {
  const settings = { before: 0, after: 4, tolerance: 0.01, useRules: true };
  const own = [];
  const page = [];
  for (let round = 0; round < ROUNDS; round++) {
    await timedDrop([statement, invoices]);
    const previews = await app.execAsync(async (s, i) => {
      const post = (cmd, args) => window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd, args })).then(t => JSON.parse(t).ok);
      return [await post('preview_file', { path: s }), await post('preview_file', { path: i })];
    }, statement, invoices);
    own.push(await timedCalls([['create_session', {
      statement: { path: statement, mapping: previews[0].statementMapping },
      invoices: { path: invoices, mapping: previews[1].invoiceMapping },
      settings,
    }]]));
    await app.click('#impNext');
    await app.click('#impNext');
    const elapsed = await app.execAsync(async () => {
      const start = performance.now();
      document.querySelector('#impRun').click();
      const frame = () => new Promise(r => requestAnimationFrame(r));
      while (document.querySelector('#modalRoot .win')
        || ![...document.querySelectorAll('#toasts .toast')].some(t => t.textContent.includes('débits analysés'))) await frame();
      await frame();
      const end = performance.now();
      document.getElementById('toasts').innerHTML = '';
      return end - start;
    });
    page.push(elapsed);
  }
  const ownMs = median(own);
  const pageMs = median(page);
  console.log(`run: create_session ${ownMs.toFixed(0)} ms, session page painted ${pageMs.toFixed(0)} ms (budget ${(1.3 * ownMs + 150).toFixed(0)} ms)`);
  assert.ok(pageMs <= 1.3 * ownMs + 150, `run ${pageMs} ms, create_session ${ownMs} ms`);
});
