// The settings page and the workbook export on the real window: a shared
// folder chosen by two workstations (two data folders) so rules travel, the
// rules file exported and imported, the workbook saved where the user chose.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch } from './harness.js';
import { booted, shot, changeField, clearToasts, goTo, toasts, waitToast } from './importing.js';

const dir = mkdtempSync(path.join(tmpdir(), 'tallimo-settings-'));
const shared = path.join(dir, 'commun');
mkdirSync(shared);
after(() => rmSync(dir, { recursive: true, force: true }));

const page = app => app.exec(() => ({
  eyebrow: document.querySelector('#work .head .eyebrow').textContent,
  chips: [...document.querySelectorAll('#work .meta-chip b')].map(b => b.textContent),
  buttons: [...document.querySelectorAll('#work section button')].map(b => b.id),
  syncState: document.querySelector('#syncState').textContent,
  updState: document.querySelector('#updState').textContent,
}));

const addRule = async (app, pattern) => {
  await goTo(app, 'rules');
  await changeField(app, '#rPat', pattern);
  await app.exec(() => document.querySelector('#ruleForm').requestSubmit());
  await waitToast(app, `Règle retenue : « ${pattern.toUpperCase()} ».`);
};

const rulePatterns = app => app.exec(() => [...document.querySelectorAll('#work .rule b')].map(b => b.textContent));

describe('shared folder between two workstations', { concurrency: false }, () => {
  const homes = [mkdtempSync(path.join(dir, 'poste-a-')), mkdtempSync(path.join(dir, 'poste-b-'))];

  test('the first workstation chooses the folder and adds a rule', async () => {
    const app = await launch({ home: homes[0] });
    try {
      await booted(app);
      await goTo(app, 'settings');
      let view = await page(app);
      assert.equal(view.eyebrow, 'Tallimo · version 0.1.0');
      assert.deepEqual(view.chips, ['Aucun dossier choisi', app.dataDir]);
      assert.deepEqual(view.buttons, ['pickShared', 'expRules', 'impRules', 'checkUpd']);
      await shot(app, 'settings-page-light');

      // A cancelled folder choice changes nothing; a path that is no folder is refused.
      await app.hook('test:dialog', { answers: [null] });
      await app.click('#pickShared');
      await new Promise(r => setTimeout(r, 300));
      assert.deepEqual((await page(app)).chips[0], 'Aucun dossier choisi');
      const missing = path.join(dir, 'absent');
      await clearToasts(app);
      await app.hook('test:dialog', { answers: [missing] });
      await app.click('#pickShared');
      const refusal = await waitToast(app, `Introuvable : dossier partagé ${missing}`);
      assert.equal(refusal.error, true);
      assert.deepEqual((await page(app)).chips[0], 'Aucun dossier choisi');

      await app.hook('test:dialog', { answers: [shared] });
      await app.click('#pickShared');
      await waitToast(app, 'Dossier partagé choisi.');
      view = await page(app);
      assert.deepEqual(view.chips, [shared, app.dataDir]);
      assert.deepEqual(view.buttons, ['pickShared', 'syncNow', 'unshare', 'expRules', 'impRules', 'checkUpd']);
      assert.equal(view.syncState, '1 règle, 0 vue, 0 profil · 0 élément reçu des autres postes');
      assert.ok(existsSync(path.join(shared, 'regles-zor.json')));
      await addRule(app, 'abonnement canal');
      assert.match(await app.exec(() => document.querySelector('#work .head p').textContent),
        /et sont partagées avec les autres postes par le dossier commun\.$/);
    } finally {
      await app.quit();
    }
  });

  test('the second workstation receives it, synchronises, then stops sharing', async () => {
    const app = await launch({ home: homes[1], theme: 'dark' });
    try {
      await booted(app);
      await goTo(app, 'settings');
      await app.hook('test:dialog', { answers: [shared] });
      await app.click('#pickShared');
      await waitToast(app, 'Dossier partagé choisi.');
      assert.equal((await page(app)).syncState, '2 règles, 0 vue, 0 profil · 1 élément reçu des autres postes');
      await shot(app, 'settings-page-dark');
      await goTo(app, 'rules');
      assert.deepEqual((await rulePatterns(app)).sort(), ['Libellé contenant « ABONNEMENT CANAL »', 'Libellé contenant « ECHEANCE PRET »']);
      await shot(app, 'rules-page-dark');

      await goTo(app, 'settings');
      await clearToasts(app);
      await app.click('#syncNow');
      await waitToast(app, 'Règles synchronisées.');
      assert.equal((await page(app)).syncState, '2 règles, 0 vue, 0 profil · 0 élément reçu des autres postes');

      await app.click('#unshare');
      await waitToast(app, 'Partage arrêté. Les règles restent sur ce poste.');
      const view = await page(app);
      assert.equal(view.chips[0], 'Aucun dossier choisi');
      assert.deepEqual(view.buttons, ['pickShared', 'expRules', 'impRules', 'checkUpd']);
      await goTo(app, 'rules');
      assert.equal(await app.exec(() => document.querySelector('#work .head p').textContent), "Elles s'appliquent à chaque nouveau relevé.");
      assert.equal((await rulePatterns(app)).length, 2, 'the rules stay on this workstation');
    } finally {
      await app.quit();
    }
  });
});

describe('rules file and workbook', { concurrency: false }, () => {
  const exported = path.join(dir, 'regles.json');

  test('rules exported to a file travel to another data folder by import', async () => {
    let app = await launch();
    try {
      await booted(app);
      await addRule(app, 'loyer bureaux');
      await goTo(app, 'settings');
      await app.hook('test:dialog', { answers: [null] });
      await app.click('#expRules');
      await new Promise(r => setTimeout(r, 300));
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
      await app.waitFor("[...document.querySelectorAll('#toasts .toast.err')].some(t => t.textContent.startsWith('Fichier illisible : '))");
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
      await app.click('#exportBtn');
      await new Promise(r => setTimeout(r, 300));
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
