// The settings page's rules file and the workbook export on the real
// window: rules exported to a file and imported into another data folder,
// the workbook saved where the user chose and read back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { launch } from './harness.js';
import { addRule, booted, clearToasts, goTo, rulePatterns, toasts, waitToast } from './importing.js';

const dir = mkdtempSync(path.join(tmpdir(), 'tallimo-settings-'));
after(() => rmSync(dir, { recursive: true, force: true }));

// The two journeys are independent, each in its own windows and data folders.
describe('rules file and workbook', { concurrency: true }, () => {
  const exported = path.join(dir, 'regles.json');

  test('rules exported to a file travel to another data folder by import', async () => {
    let app = await launch();
    try {
      await booted(app);
      await addRule(app, 'loyer bureaux');
      await goTo(app, 'settings');
      await app.hook('test:dialog', { answers: [null] });
      await app.callsDuring(() => app.click('#expRules'), 'plugin:dialog|save');
      assert.equal(existsSync(exported), false, 'a cancelled save writes nothing');
      await app.hook('test:dialog', { answers: [exported] });
      await app.click('#expRules');
      await waitToast(app, 'Règles exportées.');
      const data = JSON.parse(readFileSync(exported, 'utf8'));
      assert.equal(data.version, 1);
      assert.deepEqual(data.rules.map(r => r.pattern).sort(), ['ECHEANCE PRET', 'LOYER BUREAUX']);
    } finally {
      await app.quit();
    }
    app = await launch();
    try {
      await booted(app);
      await goTo(app, 'settings');
      await app.hook('test:dialog', { answers: [path.join(dir, 'absent.json')] });
      await clearToasts(app);
      await app.click('#impRules');
      await app.waitFor("window.__toastLog.some(t => t.error && t.text.startsWith('Fichier illisible : '))");
      await app.hook('test:dialog', { answers: [exported] });
      await app.click('#impRules');
      await waitToast(app, 'Règles importées.');
      await goTo(app, 'rules');
      assert.deepEqual((await rulePatterns(app)).sort(), ['Libellé contenant « ECHEANCE PRET »', 'Libellé contenant « LOYER BUREAUX »']);
    } finally {
      await app.quit();
    }
  });

  test('the workbook is written where the user chose, and reads back', async () => {
    const app = await launch();
    try {
      await booted(app);
      const target = path.join(dir, 'sortie', 'octobre_rapproche.xlsx');
      mkdirSync(path.dirname(target));
      await app.hook('test:dialog', { answers: [null] });
      await app.callsDuring(() => app.click('#exportBtn'), 'plugin:dialog|save');
      assert.equal(existsSync(target), false);
      assert.equal(await app.exec(() => document.querySelector('#exportBtn').disabled), false);

      await app.hook('test:dialog', { answers: [target] });
      await clearToasts(app);
      await app.click('#exportBtn');
      await waitToast(app, 'Fichier Excel enregistré.');
      assert.equal(await app.exec(() => document.querySelector('#exportBtn').disabled), false);
      const sheets = execFileSync('/usr/bin/python3', ['-c',
        'import sys, openpyxl; b = openpyxl.load_workbook(sys.argv[1]); print("|".join(b.sheetnames)); print(b["Relevé rapproché"].max_row)', target]).toString().trim().split('\n');
      assert.equal(sheets[0], 'Relevé rapproché|Factures sans paiement|Synthèse');
      assert.ok(Number(sheets[1]) > 20, sheets[1]);

      // A failed export shows the back end's text and gives the button back.
      await clearToasts(app);
      await app.hook('test:fail', { cmd: 'export_xlsx', text: 'Classeur : disque plein' });
      await app.hook('test:dialog', { answers: [target] });
      await app.click('#exportBtn');
      const failure = await waitToast(app, 'Classeur : disque plein');
      assert.equal(failure.error, true);
      assert.equal(await app.exec(() => document.querySelector('#exportBtn').disabled), false);
      assert.equal((await toasts(app)).some(t => t.text === 'Fichier Excel enregistré.'), false);
    } finally {
      await app.quit();
    }
  });
});
