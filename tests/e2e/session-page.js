// Helpers of the session page's end-to-end tests: each runs in the page of the window in use.
import assert from 'node:assert/strict';
import { before, after, beforeEach } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { bootMs, bootedPredicate, launch, tallimoBin } from './harness.js';
import { createSession, writeSession } from './gen.js';
import { money } from '../../ui/src/format.js';

let current;
/** The window in use, for the helpers and the tests' own calls (app.exec, app.invoke…). */
export const app = new Proxy({}, { get: (_, name) => current[name] });

/** A window on the example session at 1440 × 900, its table drawn. */
// Booting asks the back end for its information, the session list and the
// example session before the table is drawn; with every core taken by other
// windows that can last tens of seconds, so each step has its own bound and
// says which one was not reached (a failure also names the page's last boot
// step).
export async function openExample(theme = 'light') {
  const a = await launch({ theme, width: 1440, height: 900 });
  try {
    await a.waitFor(bootedPredicate, bootMs, 'the page to boot (app_info, list_sessions, the example session)');
    await a.waitFor(`document.querySelector('.grid tbody tr[data-id]')`, undefined, 'the first row of the example session');
    await keepToasts(a);
  } catch (e) {
    await a.quit();
    throw e;
  }
  current = a;
  return a;
}

// Every toast is also kept in a log, for the tests read it after it may have gone: a toast lives
// seconds, which a loaded machine can spend between two looks. A page loaded anew keeps none.
const keepToasts = (a) =>
  a.exec(() => {
    window.__toastsSeen = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const t of r.addedNodes) {
          if (t.classList?.contains('toast')) window.__toastsSeen.push({ text: t.textContent, err: t.classList.contains('err') });
        }
      }
    }).observe(document.getElementById('toasts'), { childList: true });
  });

export const q = (sel) => `document.querySelector(${JSON.stringify(sel)})`;
export const text = (sel) => app.exec(`const e = ${q(sel)}; return e ? e.textContent : null`);
export const exists = (sel) => app.exec(`return !!${q(sel)}`);
export const press = (sel) => app.exec(`const e = ${q(sel)}; if (!e) throw new Error('missing ' + ${JSON.stringify(sel)}); e.click();`);
export const rowIds = () => app.exec(`return [...document.querySelectorAll('.grid tbody tr[data-id]')].map((r) => r.dataset.id)`);
export const rowClass = (id) => app.exec(`const r = document.querySelector('.grid tbody tr[data-id="' + arguments[0] + '"]'); return r ? r.className : null`, id);
export const count = (view) => app.exec(`return Number(document.querySelector('[data-view="' + arguments[0] + '"] .vc').textContent)`, view);
export const foot = () => text('.table-foot span');
// How many rows the table lists (it draws only those near its visible part).
export const shown = async () => Number((await foot()).match(/^(\d+) ligne/)[1]);
// The last toast shown since the toasts were cleared, gone or not.
export const lastToast = () => app.exec(`const t = [...document.querySelectorAll('#toasts .toast')].pop();
  const seen = window.__toastsSeen?.at(-1);
  return seen ?? (t ? { text: t.textContent, err: t.classList.contains('err') } : null)`);
export const settle = () => app.frame();
// A key pressed on the page, as the document's keyboard handler receives it.
export const key = (k) => app.exec((name) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true })), k);
// The sheet drawn for the current row: open, and no longer waiting for its candidates.
export const sheetReady = () => app.waitFor(`document.querySelector('#sheet.open:not([aria-busy])') && !document.querySelector('#sheet').textContent.includes('Recherche…')`, undefined, 'the sheet drawn');
export const sheetClosed = () => app.waitFor(`!document.querySelector('#sheet.open')`, undefined, 'the sheet closed');
export const waitToast = (part) => app.waitFor(`[...document.querySelectorAll('#toasts .toast'), ...(window.__toastsSeen ?? [])].some((t) => (t.textContent ?? t.text).includes(${JSON.stringify(part)}))`, undefined, `a toast saying ${part}`);
export const clearToasts = () => app.exec(`document.querySelectorAll('#toasts .toast').forEach((t) => t.remove()); window.__toastsSeen = [];`);
// The texts of the error toasts shown since the toasts were cleared, gone or not.
export const errorToasts = () => app.exec(() => (window.__toastsSeen ?? []).filter((t) => t.err).map((t) => t.text));

// Makes a session of the two files (then removes their folder) and opens it
// the way a restarted page does: as the newest session. Answers the session.
export async function openCreatedSession(dir, statement, invoices) {
  let created;
  try {
    created = await createSession(app, statement, invoices);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  await app.exec(() => {
    window.__before = true;
    location.reload();
  });
  await app.waitFor(`!window.__before && ${bootedPredicate} && document.querySelector('.grid tbody tr[data-id]')`, bootMs, 'the reloaded page to boot into the new session');
  await keepToasts(app);
  assert.equal(await text('#work h1'), created.session.title);
  return created;
}

// The id of a session of 120 generated lines beside the example, made once for the window in use:
// the page started again opens it, as the newest session.
const others = new WeakMap();
export async function otherSession() {
  if (!others.has(current)) {
    const dir = mkdtempSync(join(tmpdir(), 'tallimo-other-'));
    const files = writeSession(dir, 120);
    others.set(current, (await openCreatedSession(dir, files.statement, files.invoices)).session.id);
  }
  return others.get(current);
}

export async function search(value) {
  await app.exec(`const s = document.getElementById('search'); s.value = arguments[0]; s.dispatchEvent(new Event('input', { bubbles: true }));`, value);
  await settle();
}

// Selects the first row whose text holds every given part, through the search box.
export async function openRow(needle, ...parts) {
  await search(needle);
  const id = await app.exec(
    `return ([...document.querySelectorAll('.grid tbody tr[data-id]')].find((r) => arguments[0].every((p) => r.textContent.includes(p))) || {}).dataset?.id`,
    parts.length ? parts : [''],
  );
  assert.ok(id, `a row for ${needle} ${parts}`);
  await press(`.grid tbody tr[data-id="${id}"]`);
  await sheetReady();
  return id;
}

/** Chooses `folder` as the shared folder on the settings page. */
export async function chooseSharedFolder(folder) {
  await press('#nav [data-page="settings"]');
  await app.hook('test:dialog', { answers: [folder] });
  await press('#pickShared');
  await waitToast('Dossier partagé choisi.');
}

export async function closeSheet() {
  if (await exists('#sheet.open')) await press('#shClose');
  await sheetClosed();
  await search('');
}


/** One window on the example session for a whole test file; every test starts from all debits,
 * no search, no popover, no selection. */
export function onExample() {
  before(() => openExample());
  after(() => current && current.quit());
  beforeEach(() => resetPage());
}

/** Back to all debits: no search, no popover, no selection, no toast. */
export async function resetPage() {
  await clearToasts();
  if (await exists('.pop')) await app.exec(`document.querySelector('.head h1').click()`);
  if (await exists('#sheet.open')) await press('#shClose');
  if (!(await exists('.ptab[data-tab="ops"][aria-selected="true"]'))) await press('.ptab[data-tab="ops"]');
  await settle();
  await search('');
  await press('[data-view="v-all"]');
  await settle();
}

/** The result of session `sessionId` as the back end computes it now, asked by another process on
 * the same data (the window's back end keeps the session it has open). */
export function truth(sessionId) {
  const driver = join(dirname(tallimoBin), 'tallo-cmd');
  const out = execFileSync(driver, ['--data-dir', app.dataDir], {
    input: `${JSON.stringify({ cmd: 'open_session', args: { id: sessionId } })}\n`,
    maxBuffer: 1 << 30,
  });
  return JSON.parse(out.toString()).ok;
}

// What the page shows: the KPI figures, the views' counts, the tab count, and each drawn row.
const drawnFigures = () =>
  app.exec(() => {
    const k = (name) => document.querySelector(`.kpis [data-k="${name}"]`)?.textContent;
    return {
      rate: document.getElementById('kRate').textContent,
      bad: document.getElementById('kBad').textContent,
      figures: Object.fromEntries(['justified', 'debits', 'warn', 'warnAmount', 'bad', 'unpaid', 'unpaidAmount'].map((n) => [n, k(n)])),
      views: Object.fromEntries([...document.querySelectorAll('[data-view]')].map((b) => [b.dataset.view, b.querySelector('.vc')?.textContent])),
      unpaidTab: document.querySelector('.ptab[data-tab="unpaid"] .count').textContent,
      rows: [...document.querySelectorAll('.grid tbody tr[data-id]')].map((r) => ({
        id: r.dataset.id,
        status: ['ok', 'warn', 'bad', 'none', 'credit'].find((s) => r.classList.contains(s)),
        manual: r.querySelector('.c-st').textContent.includes('main'),
        invoice: r.querySelector('.c-inv').textContent,
      })),
    };
  });

/** The page's figures and drawn rows, once its count-ups have ended, against the back end's for
 * session `sessionId`; `step` names the moment in a failure. */
export async function sameAsBackEnd(sessionId, step) {
  const view = truth(sessionId);
  const c = view.rec.counts;
  await app.waitFor(
    `document.getElementById('kRate').textContent === ${JSON.stringify(`${c.justifiedRate} %`)} && document.getElementById('kBad').textContent === ${JSON.stringify(money(c.badAmount))}`,
    60000,
    `the KPIs of ${step}`,
  );
  await settle();
  const page = await drawnFigures();
  const ops = new Map(view.session.operations.map((o) => [o.id, o]));
  const invs = new Map(view.session.invoices.map((i) => [i.id, i]));
  const results = new Map(view.rec.results.map((r) => [r.opId, r]));
  assert.deepEqual(
    page.figures,
    {
      justified: String(c.ok + c.none),
      debits: String(c.debits),
      warn: String(c.warn),
      warnAmount: money(c.warnAmount),
      bad: String(c.bad),
      unpaid: String(c.unpaid),
      unpaidAmount: money(c.unpaidAmount),
    },
    step,
  );
  const debits = view.session.operations.filter((o) => o.debit != null);
  assert.deepEqual(
    page.views,
    {
      'v-all': String(debits.length),
      'v-todo': String(view.rec.results.filter((r) => r.status === 'warn' || r.status === 'bad').length),
      'v-big': String(debits.filter((o) => o.debit >= 1000).length),
      'v-card': String(view.session.operations.filter((o) => o.kind === 'Carte').length),
      'v-in': String(view.session.operations.filter((o) => o.credit != null).length),
    },
    step,
  );
  assert.equal(page.unpaidTab, String(c.unpaid), step);
  assert.ok(page.rows.length > 0, step);
  for (const row of page.rows) {
    const r = results.get(row.id);
    const first = r?.pairs[0] && invs.get(r.pairs[0].invoiceId);
    assert.deepEqual(
      { status: row.status, manual: row.manual, supplier: first ? row.invoice.includes(first.supplier) : true },
      { status: r ? r.status : 'credit', manual: !!r?.manual, supplier: true },
      `${step}: row ${row.id} ${ops.get(row.id).label}`,
    );
  }
}
