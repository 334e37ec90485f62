// The import dialog on the real window: its edge cases and failures, from
// misplaced and unreadable files to a failed run and previews answering a
// dialog already closed.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launch } from './harness.js';
import {
  booted, bothCards, changeField, chooseColumn, clearToasts, dialogView, importFixtures, pressEscape,
  realFixture, recent, toasts, waitToast,
} from './importing.js';

let fixtures;
const optionalRecords = realFixture('optional_records.xls');
const file = name => fixtures.file(name);
before(() => { fixtures = importFixtures({ long: true }); });
after(() => fixtures?.remove());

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
    await app.hook('test:dialog', { answers: [null] });
    await app.callsDuring(() => app.click('[data-pick="inv"]'), 'plugin:dialog|open');
    assert.deepEqual(await dialogView(app), view);
    assert.deepEqual(await toasts(app), []);

    // A batch with files the back end cannot read: each gets its error
    // toast, the slots keep their files, the readable file is placed.
    await pickFrom('inv', [file('notes.pdf'), file('casse.xlsx'), file('factures.ods')]);
    await app.waitFor("document.querySelector('.drop[data-drop=\"inv\"] .facts')?.textContent.includes('factures.ods')");
    const errors = (await toasts(app)).filter(t => t.error);
    assert.equal(errors.length, 2, JSON.stringify(errors));
    view = await dialogView(app);
    assert.equal(view.st.facts.Fichier, 'releve_octobre.xlsx');
  });

  test('a file gone before it is read: the system\'s reason in French, the cards unchanged', async () => {
    const view = await dialogView(app);
    await clearToasts(app);
    await pickFrom('inv', file('disparu.csv'));
    const refused = await waitToast(app, 'Fichier illisible : fichier ou dossier introuvable');
    assert.equal(refused.error, true);
    assert.deepEqual(await dialogView(app), view);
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

  test('a statement whose header row is not found', { skip: optionalRecords.skip }, async () => {
    await pickFrom('st', optionalRecords.file);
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
    // Escape pressed in the click's own task: the run lasts a second or so, which a loaded
    // machine may spend between two looks.
    const during = await app.exec(() => {
      document.querySelector('#impRun').click();
      const running = !!document.querySelector('#modalRoot .run');
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      return { running, open: !!document.querySelector('#modalRoot .win') };
    });
    assert.deepEqual(during, { running: true, open: true }, 'Escape does not close a running dialog');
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
    await app.waitFor("!document.querySelector('#modalRoot .win')");
    await app.waitFor("window.__toastLog.some(t => t.text.includes('débits analysés'))");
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
    // The page previews one file at a time; a command sent now is answered
    // behind the one still under way, whose answer has then reached the page.
    await app.invoke('app_info');
    await app.frame();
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
