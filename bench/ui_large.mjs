// The largest sessions on the real window (run after a Release build):
//   node bench/ui_large.mjs [sizes]        sizes: comma-separated, 10000,100000 unless told
// For each size, the journey of a user: a generated statement (tests/e2e/gen.js) imported through
// the dialog, 200 decisions (TALLIMO_BENCH_DECISIONS), the workbook exported, the program closed
// and started again on that session. It reports:
// - import: from the dialog's run to the session page painted;
// - decisions: the first 20, of several kinds ("Lier ici", "Pas de facture attendue" and its
//   undo, "Délier"), each from the click to the row and counters painted (median, 90th
//   percentile, and the median to the answer's arrival);
// - the longest stall meanwhile of the page's script (a 10 ms timer chain) and of the window's
//   own calls (a window service call repeated by the page, whose answer comes from the window's
//   loop);
// - opening: from the page's call of open_session, when the program starts again, to the first
//   rows painted; reopen: from the program's start to them;
// - the peak resident memory of the program and of the page's process, after the import, after
//   the decisions, and over the whole journey.
// Goals: decision median ≤ 150 ms at 10 000 and ≤ 1 s at 100 000; no stall over 100 ms; opening
// ≤ 3 s and import ≤ 10 s at 100 000; each process ≤ 1 Go; growth from 10 000 to 100 000 ≤ 12×.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { join } from 'node:path';
import { launch } from '../tests/e2e/harness.js';
import { descendants, processName, residentKb } from '../tests/e2e/processes.js';
import { writeSession } from '../tests/e2e/gen.js';
import { dropToRunStep } from '../tests/e2e/importing.js';
import { median, percentile } from './support/stats.mjs';

const sizes = (process.argv[2] ?? '10000,100000').split(',').map(Number);
const DECISIONS = 20; // timed
const JOURNEY = Number(process.env.TALLIMO_BENCH_DECISIONS ?? 200); // made in all, for the memory

const r0 = (x) => Math.round(x);

// The resident size of the program and of the page's process, sampled every 100 ms; the peak of
// each is kept across launches.
function memoryWatch() {
  const peak = { program: 0, page: 0 };
  const current = { program: 0, page: 0 };
  let drivers = [];
  const timer = setInterval(() => {
    for (const d of drivers) {
      for (const pid of descendants(d)) {
        const name = processName(pid);
        if (name === 'tallimo') current.program = residentKb(pid);
        else if (name.startsWith('WebKitWebProces')) current.page = residentKb(pid);
        else continue;
        peak.program = Math.max(peak.program, current.program);
        peak.page = Math.max(peak.page, current.page);
      }
    }
  }, 100);
  return {
    watch: (app) => drivers.push(app.driver.pid),
    current: () => ({ ...current }),
    // The peaks so far, in Mo.
    now: () => ({ programMB: r0(peak.program / 1024), pageMB: r0(peak.page / 1024) }),
    stop: () => clearInterval(timer),
  };
}

// In the page: the longest gap of a 10 ms timer chain (the page's script stalled) and the longest
// round trip of a window service call, answered by the window's own loop, while `work` runs.
const STALLS = `
  window.__stalls = { page: 0, window: 0, on: true, over: [] };
  (() => {
    let last = performance.now();
    const began = last;
    const tick = () => {
      const now = performance.now();
      window.__stalls.page = Math.max(window.__stalls.page, now - last - 10);
      // Stalls over 60 ms (the margin a slower machine needs under the 100 ms bound), each with
      // how long after the last decision's answer it ended, or after the timing began.
      if (now - last - 10 > 60) {
        const d = performance.getEntriesByName('tallimo:decision').filter((m) => m.startTime >= began).pop();
        window.__stalls.over.push([Math.round(now - last - 10), Math.round(now - (d ? d.startTime : began)), d ? 'decision' : 'start']);
      }
      last = now;
      if (window.__stalls.on) setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
    const ask = async () => {
      while (window.__stalls.on) {
        const t0 = performance.now();
        await window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd: 'plugin:window|is_maximized', args: {} }));
        window.__stalls.window = Math.max(window.__stalls.window, performance.now() - t0);
        await new Promise((r) => setTimeout(r, 20));
      }
    };
    ask();
  })();`;

// Clicks a button of the sheet and waits for the decision's answer to be drawn and painted;
// answers the time from the click to that frame, and to the answer's arrival.
const timedClick = (app, selector) =>
  app.execAsync(async (sel) => {
    const button = document.querySelector(sel);
    if (!button) throw new Error(`missing ${sel}`);
    const chk = document.getElementById('noneChk');
    if (chk) chk.checked = false;
    const t0 = performance.now();
    button.click();
    const after = (name, from) => performance.getEntriesByName(name).find((m) => m.startTime >= from);
    for (;;) {
      const d = after('tallimo:decision', t0);
      const p = d && after('tallimo:drawn', d.startTime);
      if (p) return { painted: p.startTime - t0, answered: d.startTime - t0 };
      await new Promise((r) => setTimeout(r, 2));
    }
  }, selector);

const sheetReady = (app) =>
  app.waitFor(`document.querySelector('#sheet.open:not([aria-busy])') && !document.querySelector('#sheet').textContent.includes('Recherche…')`, 120000, 'the sheet');

// Opens the sheet of the first drawn debit row of that status, or answers false.
async function openRow(app, status) {
  // A click on the row already shown would close its sheet.
  if (await app.exec(() => !!document.querySelector('#sheet.open'))) {
    await app.exec(() => document.getElementById('shClose').click());
    await app.waitFor(`!document.querySelector('#sheet.open')`, 60000, 'the sheet closed');
  }
  const id = await app.exec((s) => document.querySelector(`.grid tbody tr.${s}[data-id]`)?.dataset.id ?? null, status);
  if (!id) return false;
  await app.exec((i) => document.querySelector(`.grid tbody tr[data-id="${i}"]`).click(), id);
  await sheetReady(app);
  return true;
}

// `total` decisions of several kinds in turn, the first DECISIONS timed: a proposal confirmed (or
// a group, or "Lier ici"), "Pas de facture attendue" and its undo, a link undone, "Lier ici" on a
// debit without invoice. The memory's current figures are traced every ten with
// TALLIMO_BENCH_TRACE.
async function decisions(app, total, memory) {
  const times = [];
  const answered = [];
  const kinds = {};
  let stalls = null;
  const plan = [
    ['warn', '#confirmBtn, #confirmGroup, [data-link]'],
    ['bad', '#noneBtn'],
    [null, '#resetBtn'],
    ['ok', '#resetBtn'],
    ['bad', '[data-link]'],
  ];
  await app.exec(STALLS);
  let made = 0;
  for (let i = 0; made < total && i < total * 3; i++) {
    const [status, button] = plan[i % plan.length];
    if (status && !(await openRow(app, status))) continue;
    // The undo acts on the sheet the step before left open, when it did.
    if (!status && !(await app.exec(() => !!document.querySelector('#sheet.open')))) continue;
    if (!status) await sheetReady(app);
    if (!(await app.exec((s) => !!document.querySelector(s), button))) continue;
    const t = await timedClick(app, button);
    made++;
    if (process.env.TALLIMO_BENCH_TRACE && made % 10 === 0) console.error('TRACE', made, JSON.stringify(memory.current()));
    if (times.length < DECISIONS) {
      times.push(t.painted);
      answered.push(t.answered);
      (kinds[button] ??= []).push(r0(t.painted));
      if (times.length === DECISIONS) stalls = await app.exec(() => ({ ...window.__stalls }));
    }
    await sheetReady(app);
  }
  await app.exec(() => {
    window.__stalls.on = false;
  });
  stalls ??= await app.exec(() => ({ ...window.__stalls }));
  return { times, answered, kinds, stalls, made };
}

const waitRows = (app, ms) => app.waitFor(`document.querySelectorAll('.grid tbody tr[data-id]').length > 10`, ms, 'the first rows');

// Import through the dialog: from the run to the session page painted.
async function timedImport(app, home, n) {
  const files = writeSession(home, n);
  await dropToRunStep(app, [files.statement, files.invoices]);
  const ms = await app.execAsync(async () => {
    const t0 = performance.now();
    document.querySelector('#impRun').click();
    for (;;) {
      const r = performance.getEntriesByName('tallimo:result').find((m) => m.startTime >= t0);
      const d = r && performance.getEntriesByName('tallimo:drawn').find((m) => m.startTime >= r.startTime);
      if (d) return d.startTime - t0;
      await new Promise((res) => setTimeout(res, 5));
    }
  });
  await app.waitFor("!document.querySelector('#modalRoot .win')", 120000, 'the dialog closed');
  await waitRows(app, 120000);
  return r0(ms);
}

// The workbook of the session open, written by the command itself (no chooser).
const timedExport = (app, path) =>
  app.execAsync(async (path) => {
    const t0 = performance.now();
    const a = JSON.parse(await window.webkit.messageHandlers.tallimo.postMessage(JSON.stringify({ cmd: 'export_xlsx', args: { path } })));
    if ('err' in a) throw a.err;
    return performance.now() - t0;
  }, path);

// The program started on `home` in the same window both times, its memory watched.
async function startWatched(home, memory) {
  const app = await launch({ theme: 'light', width: 1440, height: 900, home });
  memory.watch(app);
  return app;
}

// The first start: the import, the decisions and the export, into `out`.
async function firstStart(home, n, memory, out) {
  const app = await startWatched(home, memory);
  try {
    await waitRows(app, 120000);
    out.import = await timedImport(app, home, n);
    out.memoryAfterImport = memory.now();
    const d = await decisions(app, JOURNEY, memory);
    out.decision = {
      median: r0(median(d.times)),
      p90: r0(percentile(d.times, 0.9)),
      answered: r0(median(d.answered)),
      n: d.times.length,
      kinds: d.kinds,
    };
    out.stall = { page: r0(d.stalls.page), window: r0(d.stalls.window), over: d.stalls.over };
    out.decisions = d.made;
    out.memoryAfterDecisions = memory.now();
    await app.exec(() => document.querySelector('#shClose')?.click());
    out.export = r0(await timedExport(app, join(home, 'export.xlsx')));
  } finally {
    await app.quit();
  }
}

// The program started again, on the most recent session. Opening: from the page's call of
// open_session to the first rows painted; reopen: from the program's start to them.
async function secondStart(home, memory, out) {
  const app = await startWatched(home, memory);
  try {
    await waitRows(app, 120000);
    // The rows are in the page before they are painted: the mark of their painting comes a
    // frame later, and until then the one there is an earlier drawing's.
    await app.waitFor(
      `(() => { const m = (n) => performance.getEntriesByName(n)[0]?.startTime; return m('tallimo:drawn') > m('tallimo:boot open_session'); })()`,
      120000,
      'the opened session painted',
    );
    const at = await app.exec(() => {
      const m = (n) => performance.getEntriesByName(n)[0]?.startTime;
      return { asked: m('tallimo:boot open_session'), drawn: m('tallimo:drawn'), origin: performance.timeOrigin };
    });
    out.open = r0(at.drawn - at.asked);
    out.reopen = r0(at.origin + at.drawn - app.startedAt());
  } finally {
    await app.quit();
  }
}

async function measure(n, memory) {
  const home = mkdtempSync(join(tmpdir(), `tallimo-large-${n}-`));
  const out = { n };
  try {
    await firstStart(home, n, memory, out);
    await secondStart(home, memory, out);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
  return out;
}

const results = [];
for (const n of sizes) {
  const memory = memoryWatch();
  const r = await measure(n, memory);
  memory.stop();
  r.memory = memory.now();
  r.load = Math.round(loadavg()[0] * 10) / 10;
  results.push(r);
  console.log(JSON.stringify(r));
}
if (results.length === 2) {
  const [a, b] = results;
  const ratio = (f) => Math.round((f(b) / f(a)) * 10) / 10;
  console.log(
    JSON.stringify({
      growth: {
        decision: ratio((r) => r.decision.median),
        open: ratio((r) => r.open),
        import: ratio((r) => r.import),
        program: ratio((r) => r.memory.programMB),
        page: ratio((r) => r.memory.pageMB),
      },
    }),
  );
}
