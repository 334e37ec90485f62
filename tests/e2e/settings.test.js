// The settings page on the real window: a shared folder chosen by two
// workstations (two data folders), so rules travel; synchronising and
// leaving the folder.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { launch } from './harness.js';
import { addRule, booted, chooseSharedFolder, clearToasts, goTo, rulePatterns, settingsView, shot, waitToast } from './importing.js';

const dir = mkdtempSync(path.join(tmpdir(), 'tallimo-settings-'));
const shared = path.join(dir, 'commun');
mkdirSync(shared);
after(() => rmSync(dir, { recursive: true, force: true }));

describe('shared folder between two workstations', { concurrency: false }, () => {
  const homes = [mkdtempSync(path.join(dir, 'poste-a-')), mkdtempSync(path.join(dir, 'poste-b-'))];

  test('the first workstation chooses the folder and adds a rule', async () => {
    const app = await launch({ home: homes[0] });
    try {
      await booted(app);
      await goTo(app, 'settings');
      let view = await settingsView(app);
      assert.equal(view.eyebrow, 'Tallimo · version 0.1.0');
      assert.deepEqual(view.chips, ['Aucun dossier choisi', app.dataDir]);
      assert.deepEqual(view.buttons, ['pickShared', 'expRules', 'impRules', 'checkUpd']);
      await shot(app, 'settings-page-light');

      // A cancelled folder choice changes nothing; a path that is no folder is refused.
      await app.hook('test:dialog', { answers: [null] });
      await app.callsDuring(() => app.click('#pickShared'), 'plugin:dialog|open');
      assert.deepEqual((await settingsView(app)).chips[0], 'Aucun dossier choisi');
      const missing = path.join(dir, 'absent');
      await clearToasts(app);
      await app.hook('test:dialog', { answers: [missing] });
      await app.click('#pickShared');
      const refusal = await waitToast(app, `Introuvable : dossier partagé ${missing}`);
      assert.equal(refusal.error, true);
      assert.deepEqual((await settingsView(app)).chips[0], 'Aucun dossier choisi');

      await chooseSharedFolder(app, shared);
      view = await settingsView(app);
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
      await chooseSharedFolder(app, shared);
      assert.equal((await settingsView(app)).syncState, '2 règles, 0 vue, 0 profil · 1 élément reçu des autres postes');
      await shot(app, 'settings-page-dark');
      await goTo(app, 'rules');
      assert.deepEqual((await rulePatterns(app)).sort(), ['Libellé contenant « ABONNEMENT CANAL »', 'Libellé contenant « ECHEANCE PRET »']);
      await shot(app, 'rules-page-dark');

      await goTo(app, 'settings');
      await clearToasts(app);
      await app.click('#syncNow');
      await waitToast(app, 'Règles synchronisées.');
      assert.equal((await settingsView(app)).syncState, '2 règles, 0 vue, 0 profil · 0 élément reçu des autres postes');

      await app.click('#unshare');
      await waitToast(app, 'Partage arrêté. Les règles restent sur ce poste.');
      const view = await settingsView(app);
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
