// Texts and checks of the rules and settings pages and of the workbook export.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  syncSummary, forgottenText, hasSharedFolder, retainedDay, ruleFormError, ruleAddedText, workbookName,
} from '../../ui/src/screens/pages-model.js';

test('synchronisation summary keeps the singular for 0 and 1', () => {
  const report = (rules, views, profiles, received) => ({ file: 'x', rules, views, profiles, received, syncedAt: 't' });
  assert.equal(syncSummary(report(0, 1, 0, 0)), '0 règle, 1 vue, 0 profil · 0 élément reçu des autres postes');
  assert.equal(syncSummary(report(2, 3, 4, 5)), '2 règles, 3 vues, 4 profils · 5 éléments reçus des autres postes');
});

test('forgotten decisions: singular up to one, plural on all three words after', () => {
  assert.equal(forgottenText(0), '0 décision manuelle oubliée.');
  assert.equal(forgottenText(1), '1 décision manuelle oubliée.');
  assert.equal(forgottenText(2), '2 décisions manuelles oubliées.');
});

test('shared folder set only with a non-empty path', () => {
  assert.equal(hasSharedFolder(null), false);
  assert.equal(hasSharedFolder({ sharedFolder: null }), false);
  assert.equal(hasSharedFolder({ sharedFolder: '' }), false);
  assert.equal(hasSharedFolder({ sharedFolder: '/srv/commun' }), true);
});

test('new-rule form refusals', () => {
  const cases = [
    ['none', 'URSSAF', '', null],
    ['none', 'URSSAF', 'Meta', null],
    ['none', '', '', 'Indiquez le texte du libellé.'],
    ['alias', 'FACEBK', 'Meta Platforms', null],
    ['alias', 'FACEBK', '', 'Indiquez le texte du libellé et le fournisseur.'],
    ['alias', '', 'Meta Platforms', 'Indiquez le texte du libellé et le fournisseur.'],
    // A supplier is counted as the matcher reads it: nothing left of it matches every invoice
    // without a supplier name.
    ['alias', 'FACEBK', '***', 'Indiquez le texte du libellé et le fournisseur.'],
    ['alias', 'FACEBK', ' - · — ', 'Indiquez le texte du libellé et le fournisseur.'],
    ['alias', 'FACEBK', '́', 'Indiquez le texte du libellé et le fournisseur.'],
    ['alias', 'FACEBK', '北京', 'Indiquez le texte du libellé et le fournisseur.'],
    ['alias', 'FACEBK', 'É', null],
    ['alias', 'FACEBK', '３', null],
    ['alias', 'FACEBK', '*ﬁ*', null],
    ['none', 'URSSAF', '***', null],
  ];
  for (const [kind, pattern, supplier, expected] of cases) {
    assert.equal(ruleFormError(kind, pattern, supplier), expected, `${kind} ${pattern} ${supplier}`);
  }
});

test('rule toast shows the pattern in upper case', () => {
  assert.equal(ruleAddedText('urssaf idf'), 'Règle retenue : « URSSAF IDF ».');
  assert.equal(ruleAddedText('straße é'), 'Règle retenue : « STRASSE É ».');
});

test('workbook name proposed from the statement name', () => {
  const cases = [
    ['releve_mars.xlsx', 'releve_mars_rapproche.xlsx'],
    ['releve.mars.csv', 'releve.mars_rapproche.xlsx'],
    ['releve', 'releve_rapproche.xlsx'],
    ['.csv', 'releve_rapproche.xlsx'],
    ['releve.', 'releve._rapproche.xlsx'],
    ['', 'releve_rapproche.xlsx'],
    [null, 'releve_rapproche.xlsx'],
  ];
  for (const [name, expected] of cases) assert.equal(workbookName(name), expected, String(name));
});

test('a rule shows the day it was retained, the rule every database starts with none', () => {
  const rule = (createdAt, seed) => ({ id: 'r1', kind: 'none', pattern: 'P', supplier: '', createdAt, updatedAt: createdAt, deleted: false, seed });
  const cases = [
    ['2026-10-03T08:15:00.000Z', false, '03/10/2026'],
    ['1970-01-01T00:00:00.000Z', true, null],
    // Whatever its stamps: an older version's seed, before its start restamps it.
    ['2026-06-01T09:00:00.000Z', true, null],
    // The stamp alone never makes a rule the seed.
    ['1970-01-01T00:00:00.000Z', false, '01/01/1970'],
  ];
  for (const [createdAt, seed, day] of cases) assert.equal(retainedDay(rule(createdAt, seed)), day, `${createdAt} ${seed}`);
});
