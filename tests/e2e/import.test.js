// The import dialog on the real window: files given by the file chooser (the
// bridge's test hook answers it) and once by a GTK drop, real files and files
// written at test time, every step, its edge cases and its failures.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { statementAndInvoices, writeBooks } from './books.js';
import { launch } from './harness.js';
import {
  booted, bothCards, shot, changeField, chooseColumn, clearToasts, dialogView, goTo, openWithFiles, pressCtrlO,
  pressEscape, realFixtures, recent, reducedMotionHome, runToSession, toasts, waitToast,
} from './importing.js';

const dir = mkdtempSync(path.join(tmpdir(), 'tallimo-import-'));
const file = name => path.join(dir, name);

// Generated pairs in each format, and small files for the edge cases.
before(() => {
  const { statement, invoices } = statementAndInvoices(40);
  const files = [];
  for (const ext of ['xlsx', 'xls', 'ods', 'csv']) {
    files.push({ path: file(`releve_octobre.${ext}`), rows: statement }, { path: file(`factures.${ext}`), rows: invoices });
  }
  // The three people of the real workbook, as suppliers of three invoices
  // that their lines pay.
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
  files.push({ path: file('releve_long.xlsx'), rows: statementAndInvoices(10000).statement });
  writeBooks(files);
  writeFileSync(file('notes.pdf'), '%PDF-1.4 not a spreadsheet');
  writeFileSync(file('casse.xlsx'), 'PK\u0003\u0004 broken');
});
after(() => rmSync(dir, { recursive: true, force: true }));

describe('a statement and an invoice list through the dialog', { concurrency: false }, () => {
  for (const theme of ['light', 'dark']) {
    test(`a real workbook with its columns chosen by hand (${theme})`, async () => {
      const app = await launch({ theme });
      try {
        await booted(app);
        const statement = path.join(realFixtures, 'testhyperlinks.xlsx');
        await app.hook('test:dialog', { answers: [null] });
        await pressCtrlO(app);
        await new Promise(r => setTimeout(r, 300));
        assert.equal(await dialogView(app), null, 'a cancelled chooser opens nothing');

        await openWithFiles(app, statement, file('factures_personnes.xlsx'));
        let view = await dialogView(app);
        assert.equal(view.step, 1);
        assert.deepEqual(view.st.facts, { Fichier: 'testhyperlinks.xlsx', Banque: 'Banque', Opérations: 'aucune lue', Période: 'inconnue' });
        assert.deepEqual(view.inv.facts, { Fichier: 'factures_personnes.xlsx', Factures: '3', Période: '07/02/2020 → 16/04/2020' });
        assert.equal(view.next, true);
        await shot(app, `import-step1-${theme}`);

        await app.click('#impNext');
        view = await dialogView(app);
        assert.equal(view.step, 2);
        assert.equal(view.next, false, 'no statement line is read yet');
        assert.match(view.heads[0], /En-tête ligne 1 · 0 opérations/);
        assert.deepEqual(view.warnings, ["Ligne d'en-tête introuvable : choisissez les colonnes Date, Libellé et Débit/Crédit ou Montant."]);
        assert.deepEqual(view.tables[0], [['Aucune ligne lisible avec ces colonnes.']]);
        await chooseColumn(app, 'st.date', 'Date');
        await chooseColumn(app, 'st.label', 'Name');
        await chooseColumn(app, 'st.debit', 'Formula');
        view = await dialogView(app);
        assert.match(view.heads[0], /3 opérations/);
        assert.deepEqual(view.selects, {
          'st.date': 'Date', 'st.label': 'Name', 'st.debit': 'Formula', 'st.credit': 'Aucune', 'st.amount': 'Aucune',
          'inv.date': 'Date facture', 'inv.supplier': 'Fournisseur', 'inv.amount': 'Montant TTC', 'inv.num': 'Aucune',
        });
        assert.deepEqual(view.tables[0][0], ['20/03/2020', 'Alice', '1 215,75 €', '']);
        assert.equal(view.next, true);
        await shot(app, `import-step2-${theme}`);

        await app.click('#impNext');
        await changeField(app, '#tolIn', '1,5');
        await app.click('[data-istep="before"][data-d="1"]');
        view = await dialogView(app);
        assert.equal(view.step, 3);
        assert.deepEqual(view.inDays, [-1, 0, 1, 2, 3, 4]);
        await shot(app, `import-step3-${theme}`);

        await clearToasts(app);
        await app.click('#impRun');
        await app.waitFor("!!document.querySelector('#runList li.done')", 5000);
        await shot(app, `import-run-${theme}`);
        await app.waitFor("!document.querySelector('#modalRoot .win')", 30000);
        await waitToast(app, '3 débits analysés · 0 sans facture · 0 à vérifier');
        const sessions = await recent(app);
        assert.equal(sessions.length, 2);
        assert.equal(sessions[0].title, 'Février 2020', 'the new session leads the recent list');
        const info = await app.invoke('app_info');
        assert.deepEqual(info.settings, { before: 1, after: 4, tolerance: 1.5, useRules: true });
      } finally {
        await app.quit();
      }
    });
  }

  test('generated xlsx, xls, ods and csv files, and the GTK drop', async () => {
    const home = reducedMotionHome(mkdtempSync(path.join(tmpdir(), 'tallimo-e2e-')));
    const app = await launch({ home });
    try {
      await booted(app);
      assert.equal(await app.exec(() => matchMedia('(prefers-reduced-motion: reduce)').matches), true);
      for (const ext of ['xlsx', 'xls', 'ods', 'csv']) {
        await openWithFiles(app, file(`releve_octobre.${ext}`), file(`factures.${ext}`));
        const view = await dialogView(app);
        assert.deepEqual(view.st.facts, { Fichier: `releve_octobre.${ext}`, Banque: 'BNP Paribas', Opérations: '40', Période: '01/10/2026 → 28/10/2026' }, ext);
        assert.equal(view.inv.facts.Factures, '28', ext);
        const started = Date.now();
        const summary = await runToSession(app);
        // With reduced motion the progress items do not hold the run for 1.28 s.
        assert.ok(Date.now() - started < 1280 + 2000, `${ext}: ${Date.now() - started} ms`);
        assert.match(summary, /^35 débits analysés · \d+ sans facture · \d+ à vérifier$/, ext);
      }
      const titles = (await recent(app)).map(s => s.title);
      assert.deepEqual(titles.slice(0, 4), ['Octobre 2026', 'Octobre 2026', 'Octobre 2026', 'Octobre 2026']);

      // Files dropped on the rules page open the dialog over it, both placed.
      await goTo(app, 'rules');
      await app.hook('test:drop', { paths: [file('factures.csv'), file('releve_octobre.ods')] });
      await bothCards(app);
      const view = await dialogView(app);
      assert.equal(view.step, 1);
      assert.equal(view.st.facts.Fichier, 'releve_octobre.ods');
      assert.equal(view.inv.facts.Fichier, 'factures.csv');
      assert.equal(view.next, true);
      assert.equal(await app.exec(() => document.querySelector('#nav [data-page="rules"]').getAttribute('aria-current')), 'page');
    } finally {
      await app.quit();
    }
  });
});

describe('edge cases of the dialog', { concurrency: false }, () => {
  let app;
  before(async () => {
    app = await launch();
    await booted(app);
  });
  after(async () => { await app?.quit(); });

  // Opens the dialog without files, from the session page's button or its empty state.
  const openEmpty = async () => {
    await app.exec(() => document.querySelector('#importBtn, #emptyImport').click());
    await app.waitFor("!!document.querySelector('#modalRoot .win')");
  };
  const pickFrom = async (slot, answer) => {
    await app.hook('test:dialog', { answers: [answer] });
    await app.click(`[data-pick="${slot}"]`);
  };

  test('a file is placed by the kind the back end detects, with a notice only when picked from the other card', async () => {
    await openEmpty();
    await pickFrom('st', file('releve_octobre.xlsx'));
    await app.waitFor("!!document.querySelector('.drop.filled[data-drop=\"st\"]')");
    await clearToasts(app);
    await pickFrom('st', file('factures.xlsx'));
    const notice = await waitToast(app, 'factures.xlsx ressemble à une liste de factures : placé au bon endroit.');
    assert.equal(notice.error, false);
    let view = await dialogView(app);
    assert.equal(view.st.facts.Fichier, 'releve_octobre.xlsx', 'the statement card keeps its file');
    assert.equal(view.inv.facts.Fichier, 'factures.xlsx');

    // A cancelled chooser changes nothing.
    await clearToasts(app);
    await pickFrom('inv', null);
    await new Promise(r => setTimeout(r, 300));
    assert.deepEqual(await dialogView(app), view);
    assert.deepEqual(await toasts(app), []);

    // A batch with files the back end cannot read: each gets its error
    // toast, the slots keep their files, the readable file is placed.
    await pickFrom('inv', [file('notes.pdf'), file('casse.xlsx'), file('factures.ods')]);
    await app.waitFor("document.querySelector('.drop[data-drop=\"inv\"] .facts')?.textContent.includes('factures.ods')", 10000);
    const errors = (await toasts(app)).filter(t => t.error);
    assert.equal(errors.length, 2, JSON.stringify(errors));
    view = await dialogView(app);
    assert.equal(view.st.facts.Fichier, 'releve_octobre.xlsx');
  });

  test('a list read with no line: "Continuer" on step 1, not on step 2', async () => {
    await pickFrom('st', file('releve_vide.xlsx'));
    await app.waitFor("document.querySelector('.drop[data-drop=\"st\"] .facts')?.textContent.includes('releve_vide.xlsx')");
    let view = await dialogView(app);
    assert.equal(view.st.facts.Opérations, 'aucune lue');
    assert.equal(view.next, true);
    await app.click('#impNext');
    view = await dialogView(app);
    assert.equal(view.step, 2);
    assert.equal(view.next, false);
    await app.click('#impBack');
  });

  test('a statement whose header row is not found', async () => {
    await pickFrom('st', path.join(realFixtures, 'optional_records.xls'));
    await app.waitFor("document.querySelector('.drop[data-drop=\"st\"] .facts')?.textContent.includes('optional_records.xls')");
    await app.click('#impNext');
    const view = await dialogView(app);
    assert.match(view.heads[0], /^Relevé · Banque\s*En-tête ligne 1 · 0 opérations$/);
    assert.deepEqual(view.warnings, ["Ligne d'en-tête introuvable : choisissez les colonnes Date, Libellé et Débit/Crédit ou Montant."]);
    for (const field of ['date', 'label']) assert.equal(view.selects[`st.${field}`], 'À choisir');
    for (const field of ['debit', 'credit', 'amount']) assert.equal(view.selects[`st.${field}`], 'Aucune');
    assert.deepEqual(view.tables[0], [['Aucune ligne lisible avec ces colonnes.']]);
    await app.click('#impBack');
  });

  test('date window, tolerance and rules of step 3; the settings are a copy', async () => {
    await pickFrom('st', file('releve_octobre.csv'));
    await app.waitFor("document.querySelector('.drop[data-drop=\"st\"] .facts')?.textContent.includes('releve_octobre.csv')");
    await app.click('#impNext');
    await app.click('#impNext');
    let view = await dialogView(app);
    assert.equal(view.step, 3);
    assert.deepEqual([view.before, view.after, view.tolerance, view.useRules], ['0 j', '4 j', '0,01', true]);
    assert.deepEqual(view.inDays, [0, 1, 2, 3, 4]);
    for (let i = 0; i < 7; i++) await app.click('[data-istep="before"][data-d="1"]');
    for (let i = 0; i < 8; i++) await app.click('[data-istep="after"][data-d="1"]');
    view = await dialogView(app);
    assert.deepEqual([view.before, view.after], ['5 j', '10 j']);
    assert.deepEqual(view.inDays, [-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    for (let i = 0; i < 6; i++) await app.click('[data-istep="before"][data-d="-1"]');
    assert.equal((await dialogView(app)).before, '0 j');

    const cases = [['60', '0,01'], ['-1', '0,01'], ['abc', '0,01'], ['2,5 €', '2,5 €'], ['60', '2,5']];
    for (const [typed, shown] of cases) {
      await changeField(app, '#tolIn', typed);
      assert.equal((await dialogView(app)).tolerance, shown, typed);
    }
    await app.click('#useRules');
    // Back to step 1 and forward again: the same mappings and settings.
    await app.click('#impBack');
    const mappings = (await dialogView(app)).selects;
    await app.click('#impBack');
    await app.click('#impNext');
    assert.deepEqual((await dialogView(app)).selects, mappings);
    await app.click('#impNext');
    view = await dialogView(app);
    assert.deepEqual([view.before, view.after, view.tolerance, view.useRules], ['0 j', '10 j', '2,5', false]);

    // Closing drops the changes: the next opening starts from the open session's settings.
    await pressEscape(app);
    await app.waitFor("!document.querySelector('#modalRoot .win')");
    await openEmpty();
    await pickFrom('st', file('releve_octobre.csv'));
    await pickFrom('inv', file('factures.csv'));
    await bothCards(app);
    await app.click('#impNext');
    await app.click('#impNext');
    view = await dialogView(app);
    assert.deepEqual([view.before, view.after, view.tolerance, view.useRules], ['0 j', '4 j', '0,01', true]);
  });

  test('a failed run returns to its step with everything kept', async () => {
    await changeField(app, '#tolIn', '3');
    await clearToasts(app);
    await app.hook('test:fail', { cmd: 'create_session', text: 'Aucune facture lisible avec ces colonnes.' });
    await app.click('#impRun');
    assert.equal((await dialogView(app)).running, true);
    await pressEscape(app);
    assert.notEqual(await dialogView(app), null, 'Escape does not close a running dialog');
    const failure = await waitToast(app, 'Aucune facture lisible avec ces colonnes.');
    assert.equal(failure.error, true);
    await app.waitFor("!!document.querySelector('#impRun')");
    const view = await dialogView(app);
    assert.deepEqual([view.step, view.running, view.tolerance], [3, false, '3']);

    // The example link fails back to step 1, files still there.
    await app.click('#impBack');
    await app.click('#impBack');
    await app.hook('test:fail', { cmd: 'create_sample_session', text: 'exemple illisible' });
    await app.click('#useSample');
    await waitToast(app, 'exemple illisible');
    await app.waitFor("!!document.querySelector('#useSample')");
    const back = await dialogView(app);
    assert.equal(back.step, 1);
    assert.equal(back.st.facts.Fichier, 'releve_octobre.csv');
  });

  test('"Ouvrir l\'exemple" opens the example even with files chosen, and forgets them', async () => {
    await clearToasts(app);
    await app.click('#useSample');
    await app.waitFor("!document.querySelector('#modalRoot .win')", 30000);
    await app.waitFor("[...document.querySelectorAll('#toasts .toast')].some(t => t.textContent.includes('débits analysés'))");
    const sessions = await recent(app);
    assert.equal(sessions.filter(s => s.id === 'exemple').length, 1);
    await openEmpty();
    const view = await dialogView(app);
    assert.deepEqual([view.st.filled, view.inv.filled], [false, false]);
    await pressEscape(app);
  });

  test('Escape, the close button, "Annuler" and a click on the veil close the dialog', async () => {
    const isOpen = () => app.exec(() => !!document.querySelector('#modalRoot .win'));
    for (const close of [() => pressEscape(app), () => app.click('#impClose'), () => app.click('#impCancel')]) {
      await openEmpty();
      await close();
      assert.equal(await isOpen(), false);
    }
    await openEmpty();
    // A press in the window released on the veil (a selection dragged out) keeps it open.
    const press = (downOn) => app.exec((sel) => {
      document.querySelector(sel).dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      document.getElementById('scrim').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    }, downOn);
    await press('#modalRoot .win');
    assert.equal(await isOpen(), true);
    await press('#scrim');
    assert.equal(await isOpen(), false);
  });

  test('answers of previews still under way when the dialog closes are dropped', async () => {
    const batch = [file('releve_long.xlsx'), file('releve_long.xlsx'), file('releve_long.xlsx'), file('factures.xlsx')];
    await app.hook('test:drop', { paths: batch });
    await app.waitFor("!!document.querySelector('#modalRoot .win')");
    await pressEscape(app);
    assert.equal(await app.exec(() => document.querySelector('#modalRoot').innerHTML), '');
    // Opened anew at once: the earlier batch's answers do not fill the new dialog.
    await openEmpty();
    await new Promise(r => setTimeout(r, 2500));
    const view = await dialogView(app);
    assert.deepEqual([view.st.filled, view.inv.filled], [false, false]);
    await pressEscape(app);
  });

  test('a remembered mapping that points to a column without header text', async () => {
    // A first session maps the untitled column as the debits: its profile is remembered.
    const answer = await app.invoke('create_session', {
      statement: { path: file('releve_sans_titre.csv'), mapping: { headerRow: 0, date: 0, label: 1, debit: 2, credit: 3, amount: null } },
      invoices: { path: file('factures.csv'), mapping: { headerRow: 0, date: 1, supplier: 2, amount: 3, num: 0 } },
      settings: { before: 0, after: 4, tolerance: 0.01, useRules: true },
    });
    assert.equal(answer.session.operations.length, 2);
    await openEmpty();
    await pickFrom('st', file('releve_sans_titre.csv'));
    await pickFrom('inv', file('factures.csv'));
    await bothCards(app);
    await app.click('#impNext');
    let view = await dialogView(app);
    assert.equal(view.selects['st.debit'], 'Aucune', 'no option for a column without text');
    assert.match(view.heads[0], /2 opérations/, 'the mapping still reads the column');
    await chooseColumn(app, 'st.credit', null);
    view = await dialogView(app);
    assert.match(view.heads[0], /2 opérations/, 'changing another field keeps it');
    await chooseColumn(app, 'st.debit', null);
    view = await dialogView(app);
    assert.match(view.heads[0], /0 opérations/, 'choosing the first option clears it');
    await pressEscape(app);
  });
});
