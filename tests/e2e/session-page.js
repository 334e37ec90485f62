// Helpers of the session page's end-to-end tests: each runs in the page of the window in use.
import assert from 'node:assert/strict';
import { before, after, beforeEach } from 'node:test';
import { rmSync } from 'node:fs';
import { bootMs, bootedPredicate, launch } from './harness.js';
import { createSession } from './gen.js';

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
    // Every toast is also kept in a log, for the tests read it after it may
    // have gone: a toast lives seconds, which a loaded machine can spend
    // between two looks.
    await a.exec(() => {
      window.__toastsSeen = [];
      new MutationObserver((records) => {
        for (const r of records) {
          for (const t of r.addedNodes) {
            if (t.classList?.contains('toast')) window.__toastsSeen.push({ text: t.textContent, err: t.classList.contains('err') });
          }
        }
      }).observe(document.getElementById('toasts'), { childList: true });
    });
  } catch (e) {
    await a.quit();
    throw e;
  }
  current = a;
  return a;
}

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
  assert.equal(await text('#work h1'), created.session.title);
  return created;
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
