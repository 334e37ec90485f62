// Steps shared by the import, rules and settings journeys: waiting for the
// booted page, reading toasts and the dialog, and a whole import through the
// dialog with the file chooser answered by the bridge's test hook.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { root } from './harness.js';

export const realFixtures = path.join(root, '../shared/fixtures/real');

// The page has booted and painted its first session (or the empty state).
export const booted = app => app.waitFor("document.documentElement.dataset.ready === 'true' && performance.getEntriesByName('tallimo:painted').length > 0", 30000);

// A screenshot once the page has painted what it shows now: on a loaded
// machine the web view may draw a few frames a second, so wait for two.
export async function shot(app, name) {
  await app.execAsync(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  return app.screenshot(name);
}

// Texts of the toasts on screen, oldest first; each is {text, error}.
export const toasts = app => app.exec(() => [...document.querySelectorAll('#toasts .toast')]
  .map(t => ({ text: t.textContent.trim(), error: t.classList.contains('err') })));

// Waits for a toast with exactly this text; answers it.
export async function waitToast(app, text, timeoutMs = 15000) {
  await app.waitFor(`[...document.querySelectorAll('#toasts .toast')].some(t => t.textContent.trim() === ${JSON.stringify(text)})`, timeoutMs);
  return (await toasts(app)).find(t => t.text === text);
}

// Removes the toasts on screen, so the next check sees only new ones.
export const clearToasts = app => app.exec(() => { document.getElementById('toasts').innerHTML = ''; });

// What the dialog shows: null when closed.
export const dialogView = app => app.exec(() => {
  const win = document.querySelector('#modalRoot .win');
  if (!win) return null;
  const text = sel => win.querySelector(sel)?.textContent.trim() ?? null;
  const card = slot => {
    const el = win.querySelector(`.drop[data-drop="${slot}"]`);
    if (!el) return null;
    return {
      filled: el.classList.contains('filled'),
      facts: Object.fromEntries([...el.querySelectorAll('.facts > div')].map(d => [d.children[0].textContent, d.children[1].textContent])),
    };
  };
  return {
    step: [...win.querySelectorAll('.steps .step')].findIndex(s => s.classList.contains('on')) + 1,
    running: !!win.querySelector('.run'),
    st: card('st'),
    inv: card('inv'),
    next: win.querySelector('#impNext') ? !win.querySelector('#impNext').disabled : null,
    heads: [...win.querySelectorAll('.map-head')].map(h => h.textContent.trim()),
    warnings: [...win.querySelectorAll('.warnbox')].map(w => w.textContent.trim()),
    selects: Object.fromEntries([...win.querySelectorAll('select[data-map]')].map(s => [s.dataset.map, s.selectedOptions[0]?.textContent])),
    // Amounts are grouped with narrow no-break spaces: compared as plain spaces.
    tables: [...win.querySelectorAll('.prev tbody')].map(b => [...b.rows].map(r => [...r.cells].map(c => c.textContent.replace(/[\u202f\u00a0]/g, ' ')))),
    before: text('[data-istep="before"] + output'),
    after: text('[data-istep="after"] + output'),
    inDays: [...win.querySelectorAll('.timeline .d')].map((d, i) => (d.classList.contains('in') ? i - 5 : null)).filter(v => v !== null),
    tolerance: win.querySelector('#tolIn')?.value ?? null,
    useRules: win.querySelector('#useRules')?.checked ?? null,
  };
});

// Chooses a column in a select of step 2 and waits for the new preview.
export async function chooseColumn(app, map, headerText) {
  const before = await app.exec(() => document.querySelector('#modalRoot .win-body').innerHTML);
  await app.exec((m, t) => {
    const select = document.querySelector(`select[data-map="${m}"]`);
    select.value = t === null ? '-1' : [...select.options].find(o => o.textContent === t).value;
    select.dispatchEvent(new Event('change'));
  }, map, headerText);
  await app.waitFor(`document.querySelector('#modalRoot .win-body')?.innerHTML !== ${JSON.stringify(before)}`, 10000);
}

// Sets a text field and fires its change event, as leaving the field does.
export const changeField = (app, selector, value) => app.exec((s, v) => {
  const input = document.querySelector(s);
  input.value = v;
  input.dispatchEvent(new Event('change'));
}, selector, value);

// Ctrl+O on the page, as the user types it.
export const pressCtrlO = app => app.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'o', ctrlKey: true, bubbles: true })));
export const pressEscape = app => app.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));

// Waits until the dialog shows both cards filled.
export const bothCards = app => app.waitFor("document.querySelectorAll('#modalRoot .drop.filled').length === 2", 30000);

// Opens the dialog with Ctrl+O, the chooser answering both paths at once.
export async function openWithFiles(app, statement, invoices) {
  await app.hook('test:dialog', { answers: [[statement, invoices]] });
  await pressCtrlO(app);
  await bothCards(app);
}

// From step 1 with both files to the session page: "Continuer" twice, then
// the run. Answers the run's summary toast.
export async function runToSession(app) {
  await app.click('#impNext');
  await app.waitFor("document.querySelector('#modalRoot .step.on')?.textContent.includes('Colonnes')");
  await app.click('#impNext');
  await app.waitFor("!!document.querySelector('#impRun')");
  await clearToasts(app);
  await app.click('#impRun');
  await app.waitFor("!document.querySelector('#modalRoot .win')", 60000);
  await app.waitFor("[...document.querySelectorAll('#toasts .toast')].some(t => t.textContent.includes('débits analysés'))", 10000);
  return (await toasts(app)).find(t => t.text.includes('débits analysés')).text;
}

// Recent list entries: {id, title}.
export const recent = app => app.exec(() => [...document.querySelectorAll('#recent [data-sess]')]
  .map(b => ({ id: b.dataset.sess, title: b.querySelector('b')?.textContent ?? b.textContent })));

// Goes to a page of the navigation: "session", "rules" or "settings".
export async function goTo(app, page) {
  await app.click(`#nav [data-page="${page}"]`);
  await app.waitFor(`document.querySelector('#nav [data-page="${page}"]').getAttribute('aria-current') === 'page'`);
}

// A home whose GTK settings turn animations off, which the web view reports
// to the page as a preference for reduced motion.
export function reducedMotionHome(home) {
  mkdirSync(path.join(home, '.config/gtk-3.0'), { recursive: true });
  writeFileSync(path.join(home, '.config/gtk-3.0/settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  return home;
}

