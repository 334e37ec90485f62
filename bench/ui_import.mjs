// Import dialog budgets on the real window (run after a Release build):
//   node bench/ui_import.mjs
// With a 10 000-line statement and 10 000 invoices, each figure the median
// of four rounds:
// 1. Dropping both files fills the two cards within 1.3 times the time of the
//    two preview_file commands themselves, called from the page.
// 2. The page keeps drawing frames during those previews, the background
//    animation running: no gap between two frames over 100 ms.
// 3. The run of step 3 reaches the painted session page within 1.3 times
//    create_session's own time plus the session page's 150 ms. The data
//    folder's GTK settings ask for reduced motion, so the four progress items
//    take no time of their own and the figure is the commands' and the page's.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { statementAndInvoices, writeBooks } from '../tests/e2e/books.js';
import { launch } from '../tests/e2e/harness.js';
import { median } from './support/stats.mjs';
import { booted, pressEscape, reducedMotionHome } from '../tests/e2e/importing.js';

const dir = mkdtempSync(path.join(tmpdir(), 'tallimo-perf-'));
const statement = path.join(dir, 'releve_10000.xlsx');
const invoices = path.join(dir, 'factures_10000.xlsx');
const ROUNDS = 4;

let app;

const fmt = xs => xs.map(x => x.toFixed(0)).join(', ');

// In the page: one bridge call, timed.
const timedCalls = (calls) => app.execAsync(async (list) => {
  const post = (cmd, args) => window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd, args }))
    .then(t => { const r = JSON.parse(t); return 'via' in r ? window.__tallimoTake(r.via) : r; })
    .then(a => { if ('err' in a) throw a.err; return a.ok; });
  const start = performance.now();
  for (const [cmd, args] of list) await post(cmd, args);
  return performance.now() - start;
}, calls);

// In the page: drops the files through GTK, then waits for both cards to be
// filled; answers the elapsed time and the longest gap between two painted
// frames from the drop to the first frame after the cards were filled.
const timedDrop = (paths) => app.execAsync(async (files) => {
  const post = (cmd, args) => window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd, args }));
  const frames = [];
  let filledAt = null;
  const done = new Promise(resolve => {
    const frame = (now) => {
      frames.push(now);
      if (filledAt !== null && now > filledAt) resolve();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const start = performance.now();
  frames.push(start);
  const filled = new Promise(resolve => {
    const check = () => document.querySelectorAll('#modalRoot .drop.filled').length === 2;
    const observer = new MutationObserver(() => { if (check()) { observer.disconnect(); resolve(performance.now()); } });
    observer.observe(document.getElementById('modalRoot'), { childList: true, subtree: true });
  });
  await post('test:drop', { paths: files });
  filledAt = await filled;
  await done;
  const gaps = frames.slice(1).map((t, i) => t - frames[i]);
  return { elapsed: filledAt - start, gap: Math.max(...gaps) };
}, paths);

// In the page: the longest gap between frames over one second of nothing.
const idleGap = () => app.execAsync(() => new Promise(resolve => {
  const frames = [performance.now()];
  const frame = (now) => {
    frames.push(now);
    if (now - frames[0] < 1000) requestAnimationFrame(frame);
    else resolve(Math.max(...frames.slice(1).map((t, i) => t - frames[i])));
  };
  requestAnimationFrame(frame);
}));

async function previews() {
  const own = [];
  const page = [];
  const gaps = [];
  const idle = [];
  for (let round = 0; round < ROUNDS; round++) {
    idle.push(await idleGap());
    own.push(await timedCalls([['preview_file', { path: statement }], ['preview_file', { path: invoices }]]));
    const drop = await timedDrop([statement, invoices]);
    page.push(drop.elapsed);
    gaps.push(drop.gap);
    await pressEscape(app);
    await app.waitFor("!document.querySelector('#modalRoot .win')");
  }
  const ownMs = median(own);
  const pageMs = median(page);
  console.log(`drop: two preview_file ${ownMs.toFixed(0)} ms, both cards filled ${pageMs.toFixed(0)} ms ` +
    `(${(pageMs / ownMs).toFixed(2)}x, target ≤ 1.3x)  [${fmt(own)} | ${fmt(page)}]`);
  console.log(`frames during the previews: longest gap ${Math.max(...gaps).toFixed(0)} ms (target ≤ 100 ms)  [${fmt(gaps)}]; ` +
    `with nothing under way: ${Math.max(...idle).toFixed(0)} ms  [${fmt(idle)}]`);
}

async function run() {
  const settings = { before: 0, after: 4, tolerance: 0.01, useRules: true };
  const own = [];
  const page = [];
  const answered = [];
  const previews = await app.execAsync(async (s, i) => {
    const post = (cmd, args) => window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd, args })).then(t => JSON.parse(t).ok);
    return [await post('preview_file', { path: s }), await post('preview_file', { path: i })];
  }, statement, invoices);
  const direct = () => timedCalls([['create_session', {
    statement: { path: statement, mapping: previews[0].statementMapping },
    invoices: { path: invoices, mapping: previews[1].invoiceMapping },
    settings,
  }]]);
  // From the click to the session page's own mark of its first painted
  // frame; the dialog's mark splits it at the arrival of the answer.
  const throughDialog = async () => {
    await timedDrop([statement, invoices]);
    await app.click('#impNext');
    await app.click('#impNext');
    return app.execAsync(async () => {
      performance.clearMarks('tallimo:drawn');
      const start = performance.now();
      document.querySelector('#impRun').click();
      while (!performance.getEntriesByName('tallimo:drawn').length) await new Promise(r => setTimeout(r, 5));
      const at = name => performance.getEntriesByName(name)[0].startTime;
      document.getElementById('toasts').innerHTML = '';
      return { answered: at('tallimo:import-answered') - start, painted: at('tallimo:drawn') - start };
    });
  };
  // Each session created makes the database larger: the two ways take turns
  // at going first.
  for (let round = 0; round < ROUNDS; round++) {
    let times;
    if (round % 2) {
      times = await throughDialog();
      own.push(await direct());
    } else {
      own.push(await direct());
      times = await throughDialog();
    }
    answered.push(times.answered);
    page.push(times.painted);
  }
  const ownMs = median(own);
  const pageMs = median(page);
  console.log(`run: create_session ${ownMs.toFixed(0)} ms, session page painted ${pageMs.toFixed(0)} ms ` +
    `(target ≤ ${(1.3 * ownMs + 150).toFixed(0)} ms), its answer in the page after ${median(answered).toFixed(0)} ms  ` +
    `[${fmt(own)} | ${fmt(page)} | ${fmt(answered)}]`);
}

const { statement: st, invoices: inv } = statementAndInvoices(10000, { invoiceCount: 10000 });
writeBooks([{ path: statement, rows: st }, { path: invoices, rows: inv }]);
// The previews with the background animation drawing; the run in a data
// folder whose GTK settings ask for reduced motion.
const homes = [mkdtempSync(path.join(tmpdir(), 'tallimo-bench-')), reducedMotionHome(mkdtempSync(path.join(tmpdir(), 'tallimo-bench-')))];
try {
  for (const [home, measure] of [[homes[0], previews], [homes[1], run]]) {
    app = await launch({ width: 1440, height: 900, home });
    try {
      await booted(app);
      await measure();
    } finally {
      await app.quit();
    }
  }
} finally {
  for (const d of [dir, ...homes]) rmSync(d, { recursive: true, force: true });
}
