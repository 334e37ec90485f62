// The import dialog on the real window, its whole journey: a real workbook
// whose columns are chosen by hand and a generated invoice list, given by the
// file chooser (the bridge's test hook answers it), in both colour sets.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launch } from './harness.js';
import {
  booted, changeField, chooseColumn, clearToasts, dialogView, importFixtures, openWithFiles, pressCtrlO,
  realFixture, recent, shot, waitToast,
} from './importing.js';

let fixtures;
const hyperlinks = realFixture('testhyperlinks.xlsx');
const file = name => fixtures.file(name);
before(() => { fixtures = importFixtures(); });
after(() => fixtures?.remove());

// The two colour sets run side by side, each in its own window and data folder.
describe('a statement and an invoice list through the dialog', { concurrency: true }, () => {
  for (const theme of ['light', 'dark']) {
    test(`a real workbook with its columns chosen by hand (${theme})`, { skip: hyperlinks.skip }, async () => {
      const app = await launch({ theme });
      try {
        await booted(app);
        const statement = hyperlinks.file;
        await app.hook('test:dialog', { answers: [null] });
        await app.callsDuring(() => pressCtrlO(app), 'plugin:dialog|open');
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
        // The run phase lasts 1.28 s at least: clicked, painted, pictured.
        await app.execAsync(() => {
          document.querySelector('#impRun').click();
          return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        });
        await app.screenshot(`import-run-${theme}`);
        await app.waitFor("!document.querySelector('#modalRoot .win')");
        await waitToast(app, '3 débits analysés · 0 sans facture · 0 à vérifier');
        // The recent list is asked for once the new session is shown: it may come after the toast.
        await app.waitFor("document.querySelectorAll('#recent [data-sess]').length === 2", undefined, 'the recent list with the new session');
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
});
