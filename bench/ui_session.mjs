// Benchmark of the session page on the real window, on generated statements of 2 000 and
// 10 000 operations: a keystroke in the search box to the next painted frame, the opening of a
// session from the answer's arrival to the table painted, and a decision from its answer to the
// redrawn row and counters. Run: node bench/ui_session.mjs (after a Release build).
// Budgets: keystroke median ≤ 16 ms at 2 000 and ≤ 50 ms at 10 000; opening ≤ 150 ms at 10 000;
// decision ≤ 30 ms at 10 000. Each figure is given twice: the page's own script time, and the
// time to the next painted frame, with the idle frame time of the machine beside them (under a
// software renderer on a loaded machine the frame, not the page, sets the second figure).
import { mkdtempSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { join } from 'node:path';
import { launch } from '../tests/e2e/harness.js';
import { createSession, writeSession } from '../tests/e2e/gen.js';
import { median } from './support/stats.mjs';

const round = (x) => Math.round(x * 10) / 10;

// Stores a generated session in a fresh data folder; the next start of the window opens it.
async function prepare(n) {
  const home = mkdtempSync(join(tmpdir(), `tallimo-bench-${n}-`));
  const app = await launch({ theme: 'light', width: 1440, height: 900, home });
  try {
    await app.waitFor(`document.querySelector('.grid tbody tr[data-id]')`, 30000);
    const files = writeSession(home, n);
    await createSession(app, files.statement, files.invoices);
  } finally {
    await app.quit();
  }
  return home;
}

// In the page: the moment of a mark, or null.
const MARK_AT = '((n) => { const m = performance.getEntriesByName(n); return m.length ? m[m.length - 1].startTime : null; })';
const markTime = (app, name) => app.exec(`return ${MARK_AT}(arguments[0])`, name);

// From a mark made after the moment `after` (page time) to the page drawn (script time) and to
// that frame painted. The marks are read in the look that finds them: a decision's mark is made
// only once its answer is back, so a look at the marks alone, before it, would find the former
// decision's, and a later look the next drawing's.
async function waitDrawnAfter(app, name, after = -Infinity) {
  await app.waitFor(
    `(() => { const at = ${MARK_AT};` +
      ` const a = at(${JSON.stringify(name)}), r = at('tallimo:rendered'), d = at('tallimo:drawn');` +
      ` if (a === null || a <= ${after} || d === null || d <= a) return false;` +
      ` window.__benchSeen = { script: r - a, painted: d - a }; return true; })()`,
    30000,
  );
  return app.exec('return window.__benchSeen');
}

// The frame time of the page doing nothing: the floor under every figure on this machine.
const idleFrames = (app) =>
  app.execAsync(async () => {
    const times = [];
    for (let i = 0; i < 20; i++) {
      const t0 = performance.now();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
      times.push(performance.now() - t0);
    }
    return times;
  });

// Types into the search box in the page, one character at a time, and times each keystroke from
// the input event to the frame painted after it.
async function keystrokes(app, words) {
  return app.execAsync(async (list) => {
    const box = document.getElementById('search');
    box.focus();
    const painted = [];
    const script = [];
    const one = (value) =>
      new Promise((resolve) => {
        const t0 = performance.now();
        box.value = value;
        box.dispatchEvent(new InputEvent('input', { bubbles: true, data: value.slice(-1), inputType: 'insertText' }));
        script.push(performance.now() - t0);
        requestAnimationFrame(() =>
          setTimeout(() => {
            painted.push(performance.now() - t0);
            resolve();
          }),
        );
      });
    for (const w of list) {
      for (let i = 1; i <= w.length; i++) await one(w.slice(0, i));
      for (let i = w.length - 1; i >= 0; i--) await one(w.slice(0, i));
    }
    return { painted, script };
  }, words);
}

async function measure(n) {
  const home = await prepare(n);
  const app = await launch({ theme: 'light', width: 1440, height: 900, home });
  try {
    await app.waitFor(`document.querySelectorAll('.grid tbody tr[data-id]').length > 10`, 60000);
    const open = await waitDrawnAfter(app, 'tallimo:result');
    const shown = await app.exec(`return document.querySelector('.table-foot span').textContent`);
    const idle = await idleFrames(app);
    const keys = await keystrokes(app, ['alpha', 'carte', '1234', 'zz']);
    await app.exec(`const s = document.getElementById('search'); s.value = ''; s.dispatchEvent(new Event('input', { bubbles: true })); s.blur();`);
    // Decisions: "no invoice expected" on a debit, then its undo, a few times.
    const decisions = [];
    const id = await app.exec(`return document.querySelector('.grid tbody tr.ok[data-id], .grid tbody tr.bad[data-id]').dataset.id`);
    await app.exec(`document.querySelector('.grid tbody tr[data-id="' + arguments[0] + '"]').click()`, id);
    for (let i = 0; i < 6; i++) {
      await app.waitFor(`document.querySelector('#sheet.open:not([aria-busy])') && (document.querySelector('#noneBtn') || document.querySelector('#resetBtn')) && !document.querySelector('#sheet').textContent.includes('Recherche…')`, 60000);
      const before = (await markTime(app, 'tallimo:decision')) ?? -1;
      // The sheet may be drawn again between the wait and the click: click once a button is there.
      await app.waitFor(
        `(() => { const b = document.getElementById('noneBtn'); const r = document.getElementById('resetBtn');` +
          ` if (b) { const c = document.getElementById('noneChk'); if (c) c.checked = false; b.click(); return true; }` +
          ` if (r) { r.click(); return true; } return false; })()`,
        60000,
      );
      decisions.push(await waitDrawnAfter(app, 'tallimo:decision', before));
      await app.waitFor(`!document.querySelector('#sheet[aria-busy]') && !document.querySelector('#sheet').textContent.includes('Recherche…')`, 60000);
    }
    const load = loadavg()[0];
    return {
      n,
      shown,
      load: round(load),
      idleFrame: round(median(idle)),
      open: { script: round(open.script), painted: round(open.painted) },
      keystroke: { script: round(median(keys.script)), painted: round(median(keys.painted)), n: keys.painted.length },
      decision: { script: round(median(decisions.map((d) => d.script))), painted: round(median(decisions.map((d) => d.painted))) },
    };
  } finally {
    await app.quit();
  }
}

for (const n of [2000, 10000]) {
  const r = await measure(n);
  console.log(JSON.stringify(r));
}
