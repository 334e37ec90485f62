// Steps shared by the import, rules and settings journeys: waiting for the
// booted page, reading toasts and the dialog, and a whole import through the
// dialog with the file chooser answered by the bridge's test hook.
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { statementAndInvoices, writeBooks } from './books.js';
import { bootMs, bootedPredicate, root } from './harness.js';

export const realFixtures = path.join(root, '../shared/fixtures/real');

// One of the real workbooks beside the repository, and the skip option of
// the tests that read it: a fresh clone has no such folder, and its tests
// skip saying so instead of waiting for a file that never comes.
export function realFixture(name) {
  const file = path.join(realFixtures, name);
  const skip = existsSync(file) ? false : `fichier réel absent : ${file}`;
  return { file, skip };
}

// The page has booted and painted its first session (or the empty state);
// from then on every toast is also kept in a log the tests read, since on a
// loaded machine a toast may come and go between two looks.
export async function booted(app) {
  await app.waitFor(`${bootedPredicate} && performance.getEntriesByName('tallimo:painted').length > 0`, bootMs,
    'the page to boot and paint its first frame');
  await app.exec(() => {
    window.__toastLog = [];
    new MutationObserver(records => {
      for (const r of records) {
        for (const t of r.addedNodes) {
          if (t.classList?.contains('toast')) window.__toastLog.push({ text: t.textContent.trim(), error: t.classList.contains('err') });
        }
      }
    }).observe(document.getElementById('toasts'), { childList: true });
  });
}

// The session page's figures have ended their count-up (0.7 s from the
// page's drawing) and the ring its sweep, or no session page is shown: a
// screenshot then shows where the figures end, not a figure on their way.
export const figuresSettled =
  `!document.querySelector('.kpis') || (performance.now() - (performance.getEntriesByName('tallimo:rendered').at(-1)?.startTime ?? 0) > 800 && document.querySelector('.kpis').getAnimations({ subtree: true }).length === 0)`;

// A screenshot once the page has painted what it shows now: on a loaded
// machine the web view may draw a few frames a second, so wait for two.
export async function shot(app, name) {
  await app.frame();
  await app.frame();
  return app.screenshot(name);
}

// The toasts shown since the last clearToasts, oldest first; each is {text, error}.
export const toasts = app => app.exec(() => window.__toastLog);

// Waits for a toast with exactly this text; answers it.
export async function waitToast(app, text, timeoutMs) {
  await app.waitFor(`window.__toastLog.some(t => t.text === ${JSON.stringify(text)})`, timeoutMs);
  return (await toasts(app)).find(t => t.text === text);
}

// Forgets the toasts shown so far, so the next checks see only new ones.
export const clearToasts = app => app.exec(() => { window.__toastLog = []; });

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
  await app.waitFor(`!!document.querySelector('select[data-map="${map}"]')`);
  const before = await app.exec(() => document.querySelector('#modalRoot .win-body').innerHTML);
  await app.exec((m, t) => {
    const select = document.querySelector(`select[data-map="${m}"]`);
    select.value = t === null ? '-1' : [...select.options].find(o => o.textContent === t).value;
    select.dispatchEvent(new Event('change'));
  }, map, headerText);
  await app.waitFor(`document.querySelector('#modalRoot .win-body')?.innerHTML !== ${JSON.stringify(before)}`);
}

// Sets a text field and fires its change event, as leaving the field does;
// a field that a redraw is about to bring is waited for.
export async function changeField(app, selector, value) {
  await app.waitFor(`!!document.querySelector(${JSON.stringify(selector)})`);
  await app.exec((s, v) => {
    const input = document.querySelector(s);
    input.value = v;
    input.dispatchEvent(new Event('change'));
  }, selector, value);
}

// Ctrl+O on the page, as the user types it.
export const pressCtrlO = app => app.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'o', ctrlKey: true, bubbles: true })));
export const pressEscape = app => app.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));

// Waits until the dialog shows both cards filled.
export const bothCards = app => app.waitFor("document.querySelectorAll('#modalRoot .drop.filled').length === 2", undefined, 'both cards filled');

// Opens the dialog with Ctrl+O, the chooser answering both paths at once.
export async function openWithFiles(app, statement, invoices) {
  await app.hook('test:dialog', { answers: [[statement, invoices]] });
  await pressCtrlO(app);
  await bothCards(app);
}

// From step 1 with both files to the run's step: "Continuer" twice.
export async function toRunStep(app) {
  await app.click('#impNext');
  await app.waitFor("document.querySelector('#modalRoot .step.on')?.textContent.includes('Colonnes')");
  await app.click('#impNext');
  await app.waitFor("!!document.querySelector('#impRun')");
}

// Files dropped on the window, as far as the import's run step, whose button
// the caller presses.
export async function dropToRunStep(app, paths) {
  await app.hook('test:drop', { paths });
  await bothCards(app);
  await toRunStep(app);
}

// From step 1 with both files to the session page: "Continuer" twice, then
// the run. Answers the run's summary toast, and how many progress items were
// ticked a few timer turns after the click (all four with reduced motion).
export async function runToSession(app) {
  await toRunStep(app);
  await clearToasts(app);
  // Counted after twenty timer turns rather than a time, which a loaded
  // machine stretches: with reduced motion each item takes one turn.
  const ticked = await app.execAsync(async () => {
    document.querySelector('#impRun').click();
    for (let turn = 0; turn < 20; turn++) await new Promise(r => setTimeout(r, 0));
    return document.querySelector('#runList') ? document.querySelectorAll('#runList li.done').length : 4;
  });
  await app.waitFor("!document.querySelector('#modalRoot .win')", undefined, 'the dialog closed once the run ends');
  await app.waitFor("window.__toastLog.some(t => t.text.includes('débits analysés'))");
  return { summary: (await toasts(app)).find(t => t.text.includes('débits analysés')).text, ticked };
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


// The files the import journeys read, written in a folder of their own:
// a generated statement and invoice list in each format, the invoices paid
// by the real workbook's three lines, and small files for the edge cases
// (`long` adds a 10 000-line statement). Answers {file(name), remove()}.
export function importFixtures({ long = false } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tallimo-import-'));
  const file = name => path.join(dir, name);
  const { statement, invoices } = statementAndInvoices(40);
  const files = [];
  for (const ext of ['xlsx', 'xls', 'ods', 'csv']) {
    files.push({ path: file(`releve_octobre.${ext}`), rows: statement }, { path: file(`factures.${ext}`), rows: invoices });
  }
  files.push({
    path: file('factures_personnes.xlsx'),
    rows: [['Fournisseur', 'Date facture', 'Montant TTC'],
      ['Alice', { date: '2020-03-19' }, 1215.75], ['Bob', { date: '2020-04-16' }, 1067.25], ['Charlie', { date: '2020-02-07' }, 1607.25]],
  });
  files.push({ path: file('releve_vide.xlsx'), rows: [['Date', 'Libellé', 'Débit', 'Crédit']] });
  // Column 2 has no header text but holds the debits: once a session has
  // mapped it, the remembered mapping points to a column without an option.
  files.push({
    path: file('releve_sans_titre.csv'),
    rows: [['Date', 'Libellé', '', 'Crédit'], [{ date: '2026-10-02' }, 'CB ORANGE', 35.5, null], [{ date: '2026-10-03' }, 'CB EDF', 80, null]],
  });
  // Long enough that its previews are still under way when the dialog closes.
  if (long) files.push({ path: file('releve_long.xlsx'), rows: statementAndInvoices(10000).statement });
  writeBooks(files);
  writeFileSync(file('notes.pdf'), '%PDF-1.4 not a spreadsheet');
  writeFileSync(file('casse.xlsx'), 'PK\u0003\u0004 broken');
  return { file, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// What the settings page shows.
export const settingsView = app => app.exec(() => ({
  eyebrow: document.querySelector('#work .head .eyebrow').textContent,
  chips: [...document.querySelectorAll('#work .meta-chip b')].map(b => b.textContent),
  buttons: [...document.querySelectorAll('#work section button')].map(b => b.id),
  syncState: document.querySelector('#syncState').textContent,
  updState: document.querySelector('#updState').textContent,
}));

// Chooses the shared folder on the settings page, the folder chooser
// answered by the bridge's test hook.
export async function chooseSharedFolder(app, folder) {
  await goTo(app, 'settings');
  await app.hook('test:dialog', { answers: [folder] });
  await app.click('#pickShared');
  await waitToast(app, 'Dossier partagé choisi.');
}

// Adds a rule of kind "none" through the rules page's form.
export async function addRule(app, pattern) {
  await goTo(app, 'rules');
  await changeField(app, '#rPat', pattern);
  await app.exec(() => document.querySelector('#ruleForm').requestSubmit());
  await waitToast(app, `Règle retenue : « ${pattern.toUpperCase()} ».`);
}

// The rules page's rows, as their bold lines.
export const rulePatterns = app => app.exec(() => [...document.querySelectorAll('#work .rule b')].map(b => b.textContent));
