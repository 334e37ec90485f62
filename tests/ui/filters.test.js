// Filters, search, sort and counts of the session page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { uiState, resultsByOp, operationsById, setRec, builtinViews } from '../../ui/src/state.js';
import { matchesFilter, filterLabel, parseAmount, newDraft, fieldOf, numNorm } from '../../ui/src/filters.js';
import { filterOps, sortedOps, viewCount, optionCount } from '../../ui/src/shown-rows.js';
import { columnModel } from '../../ui/src/columns.js';
import { allViews } from '../../ui/src/saved-views.js';
import { install, ids } from './fixture.js';

install();
const check = (filter, id) => matchesFilter(filter, operationsById.get(id), resultsByOp.get(id));

test('every filter kind and operator', () => {
  const cases = [
    // [filter, operations that pass, among o1..o7]
    [{ f: 'flow', v: 'debit' }, 'o1 o2 o4 o5 o6 o7'],
    [{ f: 'flow', v: 'credit' }, 'o3'],
    [{ f: 'status', v: ['warn', 'bad'] }, 'o4 o6 o7'],
    [{ f: 'status', v: ['none'] }, 'o2'],
    [{ f: 'status', v: [] }, ''],
    [{ f: 'kind', v: ['Carte'] }, 'o1 o5 o7'],
    [{ f: 'kind', v: ['Virement', 'Frais'] }, 'o3 o4 o6'],
    // amounts: the debit, else the credit; "=" accepts one cent either way, no more
    [{ f: 'amount', op: '>=', v: 1000 }, 'o3 o4'],
    [{ f: 'amount', op: '<=', v: 150 }, 'o1 o5 o7'],
    [{ f: 'amount', op: '=', v: 150 }, 'o1 o6 o7'],
    [{ f: 'amount', op: '=', v: 150.76 }, 'o2'],
    [{ f: 'amount', op: '=', v: 150.77 }, ''],
    [{ f: 'amount', op: 'other', v: 1000 }, 'o3'],
    // dates: both bounds inclusive, an empty bound open
    [{ f: 'date', from: '2026-10-05', to: '2026-10-12' }, 'o2 o3 o4 o5'],
    [{ f: 'date', from: '', to: '2026-10-03' }, 'o1 o7'],
    [{ f: 'date', from: '2026-10-31', to: '' }, 'o6'],
    [{ f: 'date', from: '', to: '' }, 'o1 o2 o3 o4 o5 o6 o7'],
    // text: the label, or any paired invoice's supplier or number, normalised
    [{ f: 'text', v: 'orange' }, 'o1 o7'],
    [{ f: 'text', v: 'Boulangerie' }, 'o4'],
    [{ f: 'text', v: 'fa 9' }, 'o5'],
    [{ f: 'text', v: 'Urssaf' }, 'o2'],
    [{ f: 'text', v: ' - ' }, 'o1 o2 o3 o4 o5 o6 o7'],
    [{ f: 'gap', v: 'in' }, 'o1 o5'],
    [{ f: 'gap', v: 'out' }, 'o4 o7'],
    [{ f: 'decision', v: ['manual'] }, 'o4'],
    [{ f: 'decision', v: ['rule'] }, 'o2'],
    [{ f: 'decision', v: ['auto'] }, 'o1 o5 o6 o7'],
    [{ f: 'decision', v: ['manual', 'rule'] }, 'o2 o4'],
    [{ f: 'someday', v: 1 }, 'o1 o2 o3 o4 o5 o6 o7'],
  ];
  for (const [filter, expected] of cases) {
    const got = ['o1', 'o2', 'o3', 'o4', 'o5', 'o6', 'o7'].filter((id) => check(filter, id)).join(' ');
    assert.equal(got, expected, JSON.stringify(filter));
  }
});

test('filterOps keeps session order and needs every filter', () => {
  assert.equal(ids(filterOps([{ f: 'flow', v: 'debit' }, { f: 'kind', v: ['Carte'] }], '')), 'o1 o5 o7');
  assert.equal(ids(filterOps([], '')), 'o1 o2 o3 o4 o5 o6 o7');
});

test('search: label, first invoice, date, amount text', () => {
  const cases = [
    ['2026', 'o1 o2 o3 o4 o5 o6 o7'],
    ['12/10/2026', 'o4 o5'], // the date of o4 and o5 (o4's label also holds 12 10 2026)
    ['05/10', 'o2 o3'],
    ['150', 'o1 o2 o6'], // 150, 150,75 and 150,01 hold it; 149,99 does not
    ['150,75', 'o2'],
    ['150,00', 'o1'], // a debit of 150, typed as the page shows it
    ['150,7', 'o2'], // and in its shortest form still
    ['1 234', 'o4'], // compact 1234
    ['1 234,00', 'o4'], // as shown, with its thousands separator
    ['1234,00', 'o4'], // and without
    ['1\u202f234,00', 'o4'], // the page's own separator, pasted
    ['1000', 'o3'], // a credit's amount
    ['1 000,00', 'o3'],
    ['100,0', 'o5'], // 100,00 holds it; 1000,00 does not
    ['orange', 'o1 o7'], // o7's first invoice is also f1
    ['fa-2026-001', 'o1 o7'], // an invoice number, normalised
    ['bureau', 'o5'],
    ['vallée', 'o5'],
    [',', 'o1 o2 o3 o4 o5 o6 o7'], // normalises to nothing: no filtering
    ['  ', 'o1 o2 o3 o4 o5 o6 o7'],
    ['zzz', ''],
  ];
  for (const [search, expected] of cases) assert.equal(ids(filterOps([], search)), expected, search);
});

test('search text follows a new first invoice', () => {
  install();
  assert.equal(ids(filterOps([], 'boulangerie')), 'o4');
  const moved = uiState.rec.results.map((r) => (r.opId === 'o1' ? { ...r, pairs: [{ ...r.pairs[0], invoiceId: 'f2' }] } : r));
  setRec({ ...uiState.rec, results: moved });
  assert.equal(ids(filterOps([], 'boulangerie')), 'o1 o4');
  assert.equal(ids(filterOps([], 'orange')), 'o1 o7'); // o1's label still says ORANGE
  install();
});

test('sort orders', () => {
  install();
  const order = (key, dir, filters = []) => {
    Object.assign(uiState, { sort: { key, dir }, filters, search: '' });
    return ids(sortedOps());
  };
  // date, ties by statement row; descending turns the tie-break too
  assert.equal(order('date', 1), 'o1 o7 o2 o3 o4 o5 o6');
  assert.equal(order('date', -1), 'o6 o5 o4 o3 o2 o7 o1');
  assert.equal(order('c0', 1), 'o1 o7 o2 o3 o4 o5 o6'); // the date column sorts as a date
  // status: bad, warn, ok, none, then credits; equal statuses by date
  assert.equal(order('status', 1), 'o6 o7 o4 o1 o5 o2 o3');
  // amount: debit else credit; equal amounts keep session order in both directions
  assert.equal(order('amount', 1), 'o5 o7 o1 o6 o2 o3 o4');
  assert.equal(order('c2', -1), 'o4 o3 o2 o6 o1 o7 o5');
  // the label column sorts by raw text, digit runs as numbers, ties by row
  assert.equal(order('c1', 1), 'o6 o4 o2 o3 o1 o7 o5');
  // no such column: every cell empty, statement order
  assert.equal(order('c9', 1), 'o1 o2 o3 o4 o5 o6 o7');
  assert.equal(order('c9', -1), 'o7 o6 o5 o4 o3 o2 o1');
  // label key: clean labels, French collation
  assert.equal(order('label', 1), 'o7 o5 o1 o6 o2 o3 o4');
  // sorting and filtering together
  assert.equal(order('amount', -1, [{ f: 'kind', v: ['Carte'] }]), 'o1 o7 o5');
});

test('sorted order follows a new result for the status sort', () => {
  install();
  Object.assign(uiState, { sort: { key: 'status', dir: 1 } });
  assert.equal(ids(sortedOps()).split(' ')[0], 'o6');
  const results = uiState.rec.results.map((r) => (r.opId === 'o6' ? { ...r, status: 'ok' } : r));
  setRec({ ...uiState.rec, results });
  assert.equal(ids(sortedOps()).split(' ')[0], 'o7');
  install();
});

test('view counts ignore the current filters and search', () => {
  install();
  Object.assign(uiState, { filters: [{ f: 'flow', v: 'credit' }], search: 'orange' });
  const counts = builtinViews.map((v) => viewCount(v));
  assert.deepEqual(counts, [6, 3, 1, 3, 1]);
  uiState.views = [{ id: 'v-u1', name: 'Oranges', filters: [{ f: 'text', v: 'orange' }], sort: { dir: 1, key: 'date' }, updatedAt: 'x', deleted: false }];
  assert.equal(viewCount(allViews()[5]), 2);
});

// A change since the result shown moves the view counts, the rows shown and the status order as a
// whole new result would, through a chain of changes that move rows in and out of the views.
test('a change since the result shown updates counts, rows and orders as a whole result does', () => {
  const steps = [
    [{ opId: 'o6', status: 'ok' }], // out of "À traiter"
    [{ opId: 'o1', status: 'bad' }, { opId: 'o7', status: 'ok' }],
    [{ opId: 'o6', status: 'warn', pairs: [] }],
    [{ opId: 'o2', status: 'bad', ruleId: null, rulePattern: null }],
  ];
  const shapes = [
    [{ filters: [{ f: 'flow', v: 'debit' }], sort: { key: 'date', dir: 1 } }, ''],
    [{ filters: [{ f: 'status', v: ['warn', 'bad'] }], sort: { key: 'amount', dir: -1 } }, ''],
    [{ filters: [], sort: { key: 'status', dir: 1 } }, ''],
    [{ filters: [{ f: 'flow', v: 'debit' }], sort: { key: 'date', dir: 1 } }, 'cb'],
  ];
  // What the page shows after the changes of the first `k` steps, its caches filled from the
  // result before them and brought up to date by the changes (or, with `whole`, made afresh).
  const shownAfter = (k, shape, search, whole) => {
    install();
    setRec({ ...uiState.rec, serial: 1 }, true);
    Object.assign(uiState, shape, { search });
    const before = { counts: builtinViews.map((v) => viewCount(v)), shown: ids(sortedOps()) };
    let expected = uiState.rec.results;
    let serial = 1;
    for (const changes of steps.slice(0, k)) {
      const results = changes.map((c) => ({ ...expected.find((r) => r.opId === c.opId), ...c }));
      expected = expected.map((r) => results.find((x) => x.opId === r.opId) ?? r);
      if (!whole) assert.equal(setRec({ since: serial, serial: serial + 1, results, unpaid: [], taken: {}, untaken: [], counts: {} }), true);
      serial += 1;
    }
    if (whole) setRec({ ...uiState.rec, results: expected }, true);
    return { before, counts: builtinViews.map((v) => viewCount(v)), shown: ids(sortedOps()) };
  };
  for (const [shape, search] of shapes) {
    for (let k = 1; k <= steps.length; k++) {
      const changed = shownAfter(k, shape, search, false);
      const whole = shownAfter(k, shape, search, true);
      assert.deepEqual({ counts: changed.counts, shown: changed.shown }, { counts: whole.counts, shown: whole.shown }, `${JSON.stringify(shape)} "${search}" after ${k}`);
    }
  }
  assert.notDeepEqual(shownAfter(4, shapes[1][0], '', false).shown, shownAfter(4, shapes[1][0], '', false).before.shown, 'the steps move rows');
  install();
});

test('column model: headers, names and roles', () => {
  assert.deepEqual(columnModel({ statementHeaders: [], statementMapping: null }).map((c) => `${c.name}:${c.role}`), ['Date:date', 'Libellé:label', 'Débit:debit', 'Crédit:credit']);
  const m = { headerRow: 2, date: 1, label: 0, debit: null, credit: null, amount: 3 };
  assert.deepEqual(columnModel({ statementHeaders: ['Opération', 'Le', '', 'Montant', 'Réf'], statementMapping: m }).map((c) => `${c.name}:${c.role}`),
    ['Opération:label', 'Le:date', 'Colonne 3:other', 'Montant:amount', 'Réf:other']);
  assert.deepEqual(columnModel({ statementHeaders: ['a', 'b', 'c', 'd', 'e'], statementMapping: null }).map((c) => c.role), ['date', 'label', 'debit', 'credit', 'other']);
});

test('chip labels', () => {
  const cases = [
    [{ f: 'amount', op: '>=', v: 1000 }, 'Montant', '≥ 1\u202f000,00 €'],
    [{ f: 'amount', op: '<=', v: 5 }, 'Montant', '≤ 5,00 €'],
    [{ f: 'amount', op: 'x', v: 5 }, 'Montant', '= 5,00 €'],
    [{ f: 'date', from: '', to: '2026-10-31' }, 'Date', 'début → 31/10'],
    [{ f: 'date', from: '2026-10-01', to: '' }, 'Date', '01/10 → fin'],
    [{ f: 'text', v: 'Orange' }, 'Contient', '« Orange »'],
    [{ f: 'status', v: ['warn', 'bad'] }, 'Statut', 'À vérifier, Sans facture'],
    [{ f: 'status', v: ['warn', 'later'] }, 'Statut', 'À vérifier, later'],
    [{ f: 'flow', v: 'debit' }, 'Sens', 'Débits'],
    [{ f: 'kind', v: ['Pret'] }, "Type d'opération", 'Prêt'],
  ];
  for (const [filter, label, value] of cases) {
    const got = filterLabel(filter);
    // fr-FR groups thousands with a narrow or a plain no-break space, by ICU version
    assert.deepEqual({ label: got.label, value: got.value.replace(/[\u00a0\u202f]/g, '\u202f') }, { label, value }, JSON.stringify(filter));
  }
});

test('amount texts of the editor', () => {
  const cases = [['1 234,5', 1234.5], ['1 234.5', 1234.5], ['1\u00a0234,5', 1234.5], ['12abc', 12], ['abc', null], ['', null], [',5', 0.5], ['0', 0], ['150,00', 150]];
  for (const [text, want] of cases) assert.equal(parseAmount(text), want, text);
});

test('new drafts by field', () => {
  const p = { from: '2026-10-01', to: '2026-10-31' };
  assert.equal(JSON.stringify(newDraft('amount', p)), '{"f":"amount","op":">=","v":null}');
  assert.equal(JSON.stringify(newDraft('date', p)), '{"f":"date","from":"2026-10-01","to":"2026-10-31"}');
  assert.equal(JSON.stringify(newDraft('date', null)), '{"f":"date","from":"","to":""}');
  assert.equal(JSON.stringify(newDraft('text', p)), '{"f":"text","v":""}');
  assert.equal(JSON.stringify(newDraft('status', p)), '{"f":"status","v":[]}');
  assert.equal(JSON.stringify(newDraft('gap', p)), '{"f":"gap","v":"in"}');
});

test('option counts are those of the whole session', () => {
  install();
  Object.assign(uiState, { filters: [{ f: 'kind', v: ['Carte'] }], search: 'zzz' });
  const status = fieldOf('status');
  assert.deepEqual(status.options.map((o) => optionCount(status, o.value)), [2, 2, 1, 1]);
  assert.equal(optionCount(fieldOf('flow'), 'credit'), 1);
});

test('typing narrows the shown list to what a fresh search gives', () => {
  install();
  const fresh = (search) => {
    uiState.search = '';
    sortedOps();
    uiState.search = search;
    return ids(sortedOps());
  };
  for (const sort of [{ key: 'amount', dir: -1 }, { key: 'c9', dir: 1 }]) {
    Object.assign(uiState, { sort, filters: [{ f: 'flow', v: 'debit' }] });
    for (const word of ['150,75', 'orange', '12 10', 'ca']) {
      uiState.search = '';
      sortedOps();
      for (let i = 1; i <= word.length; i++) {
        uiState.search = word.slice(0, i);
        const typed = ids(sortedOps());
        assert.equal(typed, fresh(word.slice(0, i)), `${word.slice(0, i)} by ${sort.key}`);
        uiState.search = word.slice(0, i);
        sortedOps();
      }
    }
  }
  // a change of filters while a search stands is no narrowing
  Object.assign(uiState, { sort: { key: 'date', dir: 1 }, filters: [{ f: 'kind', v: ['Carte'] }], search: '1' });
  sortedOps();
  uiState.filters = [{ f: 'flow', v: 'credit' }];
  uiState.search = '10';
  assert.equal(ids(sortedOps()), 'o3');
});

// The number is kept on the invoice record itself, which the page also compares and shows as JSON.
test('an invoice number normalised once is kept without changing the record as seen', () => {
  const inv = { id: 'f9', num: 'fa-2026/0042' };
  const before = JSON.stringify(inv);
  assert.equal(numNorm(inv), 'FA 2026 0042');
  inv.num = 'changed';
  assert.equal(numNorm(inv), 'FA 2026 0042', 'made once per record');
  inv.num = 'fa-2026/0042';
  assert.equal(JSON.stringify(inv), before);
  assert.deepEqual(Object.keys(inv), ['id', 'num']);
});
