// The import dialog on the real window with generated xlsx, xls, ods and csv
// files through the file chooser, with reduced motion, and files dropped on
// the window through GTK.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch } from './harness.js';
import {
  booted, bothCards, dialogView, goTo, importFixtures, openWithFiles, recent, reducedMotionHome, runToSession,
} from './importing.js';

let fixtures;
const file = name => fixtures.file(name);
before(() => { fixtures = importFixtures(); });
after(() => fixtures?.remove());

describe('every format the import reads, and the GTK drop', () => {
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
        const { summary, ticked } = await runToSession(app);
        // With reduced motion the four items are ticked at once, not one each 320 ms.
        assert.equal(ticked, 4, ext);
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
      rmSync(home, { recursive: true, force: true });
    }
  });
});

