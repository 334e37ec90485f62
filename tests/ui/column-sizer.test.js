// The column sizer's hidden row keeps the widest cell of each column through a result's changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setRec } from '../../ui/src/state.js';
import { sizerRow } from '../../ui/src/screens/session/column-sizer.js';
import { install } from './fixture.js';

const pair = (invoiceId) => ({ invoiceId, delta: 2, inWindow: true, similarity: 1, simWord: '', byAlias: false, diff: 0, amountOk: true, score: 120 });
const res = (opId, status, invoiceId) => ({
  opId, status, pairs: invoiceId ? [pair(invoiceId)] : [], group: false, manual: false, ruleId: null, rulePattern: null, unlinked: false, reasons: [],
});
let serial = 1;
const change = (...results) => setRec({ since: serial, serial: ++serial, results, unpaid: [], taken: {}, untaken: [], counts: {} });

test('the invoice column is sized by the longest invoice cell left after each change', () => {
  install();
  // "Boulangerie Dupont" is the longest cell (o1), then "Bureau Vallée" (o4).
  setRec({ results: [res('o1', 'ok', 'f2'), res('o4', 'ok', 'f3'), res('o5', 'bad'), res('o6', 'bad')], unpaid: [], taken: {}, counts: {}, serial }, true);
  const invoiceCell = () => /<td class="c-inv">(.*?)<\/td>/.exec(sizerRow('ops'))[1];
  assert.match(invoiceCell(), /Boulangerie Dupont/);
  // The one result of that width replaced: the next widest.
  change(res('o1', 'bad'));
  assert.match(invoiceCell(), /Bureau Vallée/);
  // Another of the widest comes, then the first one again: either shows that width.
  change(res('o6', 'ok', 'f2'));
  assert.match(invoiceCell(), /Boulangerie Dupont/);
  change(res('o1', 'ok', 'f2'), res('o6', 'bad'));
  assert.match(invoiceCell(), /Boulangerie Dupont/);
  change(res('o1', 'bad'));
  assert.match(invoiceCell(), /Bureau Vallée/);
});
