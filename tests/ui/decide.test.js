// The decision helpers: keyword proposals, labels that suggest no invoice, the score bar, the
// decision a result stands for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { proposeKeyword, expectsNoInvoice, scorePercent, decisionOf } from '../../ui/src/decide.js';
import { install } from './fixture.js';

test('keyword proposal', () => {
  const cases = [
    ['PRLV SEPA URSSAF ILE DE FRANCE ECH 05 10', 'URSSAF'],
    ['VIR SEPA LOYER BUREAU NORD', 'LOYER BUREAU'],
    ['CARTE 1234 X9F2', ''], // every token dropped
    ['FACTURE FA2026001', 'FA2026001'], // digits, but longer than 6
    ['CB AB12CD', ''], // digits, 6 long
    ['CB ORANGE', 'ORANGE'], // a single token left
    ['PRLV EDF DGFIP IMPOT', 'DGFIP'], // the first preferred word in label order
    ['IMPOT DGFIP', 'IMPOT'], // label order, not the order of the preferred list
    ['', ''],
    ['DE LA LE', ''],
    // always text of the label: what lies between two kept words that are not neighbours
    ['CB SUMUP GK REPARATION', 'SUMUP GK REPARATION'],
    ['PRLV SEPA ACME DE 2026 FRANCE SAS', 'ACME DE 2026 FRANCE'],
    ['CARTE 12 10 BOULANGERIE X9 PAUL LYON', 'BOULANGERIE X9 PAUL'],
    ['ACME  ROUTE', 'ACME  ROUTE'], // a double blank stays as the label has it
  ];
  for (const [label_norm, want] of cases) {
    const got = proposeKeyword({ label_norm });
    assert.equal(got, want, label_norm);
    assert.ok(label_norm.includes(got), `${label_norm}: the proposal is in the label`);
  }
});

test('labels that suggest no invoice', () => {
  const cases = [['FRAIS TENUE DE COMPTE', true], ['COMMISSIONS INTERVENTION', true], ['VIR PRETORIA', true], ['PRLV DGFIP', true], ['CB ORANGE', false], ['', false]];
  for (const [label_norm, want] of cases) assert.equal(expectsNoInvoice({ label_norm }), want, label_norm);
});

test('score bar', () => {
  for (const [score, want] of [[150, 100], [75, 50], [0, 0], [300, 100], [1, 1], [-5, 0]]) assert.equal(scorePercent(score), want, String(score));
});

test('the decision a result stands for', () => {
  install();
  const r = (extra) => ({ opId: 'o1', status: 'ok', pairs: [], group: false, manual: true, ruleId: null, ...extra });
  const pair = (invoiceId) => ({ invoiceId });
  assert.equal(decisionOf(r({ manual: false, pairs: [pair('f1')] })), null);
  assert.equal(decisionOf(null), null);
  assert.deepEqual(decisionOf(r({ status: 'none' })), { type: 'none' });
  assert.deepEqual(decisionOf(r({ pairs: [pair('f3'), pair('f4')] })), { type: 'link', invoices: ['N:FA10', 'N:FA9'] });
  assert.deepEqual(decisionOf(r({ status: 'bad' })), { type: 'unlink' });
});
