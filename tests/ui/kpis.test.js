// The session page's KPI figures and their row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { kpiFigures, kpiRow } from '../../ui/src/screens/session/markup.js';
import { uiState } from '../../ui/src/state.js';

const counts = (over) => ({ ok: 10, none: 2, debits: 20, warn: 3, warnAmount: 714.3, bad: 5, badAmount: 900, unpaid: 4, unpaidAmount: 2250.6, justifiedRate: 60, ...over });

test('the KPI figures: justified debits count the ones without invoice expected, one debit is singular', () => {
  for (const [over, want] of [
    [{}, { justified: '12', debits: '20', warn: '3', bad: '5', badText: 'débits à justifier', unpaid: '4' }],
    [{ bad: 1 }, { bad: '1', badText: 'débit à justifier' }],
    [{ bad: 0, ok: 0, none: 0 }, { bad: '0', badText: 'débit à justifier', justified: '0' }],
  ]) {
    const got = kpiFigures(counts(over));
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${k} for ${JSON.stringify(over)}`);
  }
  const money = kpiFigures(counts());
  assert.match(money.warnAmount, /^714,30\s€$/);
  assert.match(money.unpaidAmount, /^2\s250,60\s€$/);
});

test('the KPI row holds a place for every figure, and no figure of its own', () => {
  uiState.tab = 'ops';
  const html = kpiRow();
  const names = [...html.matchAll(/data-k="(\w+)"/g)].map((m) => m[1]).sort();
  assert.deepEqual(names, Object.keys(kpiFigures(counts())).sort());
  // Drawn the same whatever the counts: a decision never rewrites the row.
  assert.doesNotMatch(html, /\d+ débit/);
});
