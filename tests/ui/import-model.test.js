// The import dialog's placing, column, date-window and tolerance rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  IMPORT_FILTERS, placePreview, canContinue, columnOptions, changedMapping, remapArgs,
  windowDays, stepWindow, readTolerance, toleranceText, rulesInMemory, runSummary,
} from '../../ui/src/screens/import-model.js';

const statement = (extra = {}) => ({ path: '/d/releve.xlsx', fileName: 'releve.xlsx', kind: 'statement', count: 3,
  statementMapping: { headerRow: 0, date: 0, label: 1, debit: 2, credit: 3, amount: null }, invoiceMapping: null, ...extra });
const invoices = (extra = {}) => ({ path: '/d/factures.csv', fileName: 'factures.csv', kind: 'invoices', count: 2,
  statementMapping: null, invoiceMapping: { headerRow: 2, date: 0, supplier: 1, amount: 3, num: null }, ...extra });

test('tolerance typed in the field', () => {
  const cases = [
    ['1,5', 0.01, 1.5],
    ['2,5 €', 0.01, 2.5],
    ['2,5€', 0.01, 2.5],
    ['0', 0.3, 0],
    ['50', 0.3, 50],
    ['0,01', 1, 0.01],
    ['1.25', 0.01, 1.25],
    ['60', 0.01, 0.01],
    ['50,01', 0.2, 0.2],
    ['-1', 0.01, 0.01],
    ['-0,5', 2, 2],
    ['abc', 0.01, 0.01],
    ['', 0.7, 0.7],
    ['€ 3', 0.01, 0.01],
    ['1,5,7', 0.01, 1.5],
  ];
  for (const [text, current, expected] of cases) {
    assert.equal(readTolerance(text, current), expected, JSON.stringify(text));
  }
});

test('tolerance is shown with a decimal comma', () => {
  assert.equal(toleranceText(0.01), '0,01');
  assert.equal(toleranceText(2), '2');
  assert.equal(toleranceText(readTolerance('1,5', 0)), '1,5');
});

test('date window marks the days from -before to after', () => {
  const marked = (before, after) => windowDays(before, after).filter(d => d.in).map(d => d.offset);
  assert.deepEqual(marked(0, 4), [0, 1, 2, 3, 4]);
  assert.deepEqual(marked(5, 10), [-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  assert.deepEqual(marked(2, 0), [-2, -1, 0]);
  const days = windowDays(0, 4);
  assert.equal(days.length, 16);
  assert.deepEqual(days.map(d => d.offset), Array.from({ length: 16 }, (_, i) => i - 5));
  assert.deepEqual(days.filter(d => d.zero).map(d => d.offset), [0]);
  assert.deepEqual(days.filter(d => d.label).map(d => [d.offset, d.label]), [[-5, '-5'], [0, 'J'], [5, '+5'], [10, '+10']]);
});

test('date window steppers stay within their bounds', () => {
  const cases = [
    [0, 'before', -1, 0], [0, 'before', 1, 1], [5, 'before', 1, 5], [4, 'before', 1, 5],
    [0, 'after', -1, 0], [4, 'after', 1, 5], [10, 'after', 1, 10], [10, 'after', -1, 9],
  ];
  for (const [value, field, delta, expected] of cases) {
    assert.equal(stepWindow(value, field, String(delta)), expected, `${field} ${value}${delta > 0 ? '+' : ''}${delta}`);
  }
});

test('a preview goes to the slot of its detected kind', () => {
  const state = { st: null, inv: null };
  assert.equal(placePreview(state, invoices(), undefined), null);
  assert.equal(state.inv.fileName, 'factures.csv');
  assert.equal(state.st, null);
  assert.equal(placePreview(state, statement(), undefined), null);
  assert.equal(state.st.fileName, 'releve.xlsx');
  // A later file of one kind replaces the earlier one.
  placePreview(state, invoices({ fileName: 'autres.xlsx' }));
  assert.equal(state.inv.fileName, 'autres.xlsx');
  assert.equal(state.st.fileName, 'releve.xlsx');
});

test('a file picked from the wrong card is placed by its kind with a notice', () => {
  const state = { st: statement({ fileName: 'avant.xlsx' }), inv: null };
  assert.equal(placePreview(state, invoices(), 'st'), 'factures.csv ressemble à une liste de factures : placé au bon endroit.');
  assert.equal(state.st.fileName, 'avant.xlsx');
  assert.equal(state.inv.fileName, 'factures.csv');
  assert.equal(placePreview(state, statement(), 'inv'), 'releve.xlsx ressemble à un relevé : placé au bon endroit.');
  assert.equal(placePreview(state, statement(), 'st'), null);
  // An unknown kind counts as a statement.
  assert.equal(placePreview(state, statement({ kind: 'autre' }), 'inv'), 'releve.xlsx ressemble à un relevé : placé au bon endroit.');
});

test('"Continuer" needs both files, then records read from both', () => {
  const cases = [
    [1, null, null, false],
    [1, statement(), null, false],
    [1, statement(), invoices(), true],
    [1, statement({ count: 0 }), invoices(), true],
    [2, statement({ count: 0 }), invoices(), false],
    [2, statement(), invoices({ count: 0 }), false],
    [2, statement(), invoices(), true],
  ];
  for (const [step, st, inv, expected] of cases) {
    assert.equal(canContinue({ step, st, inv }), expected, `step ${step} ${st?.count} ${inv?.count}`);
  }
});

test('column options follow the header and the mapping', () => {
  const headers = ['Date', '', 'Libellé', 'Débit'];
  const options = columnOptions(headers, 2, true);
  assert.deepEqual(options.map(o => [o.value, o.text, o.selected]),
    [[-1, 'À choisir', false], [0, 'Date', false], [2, 'Libellé', true], [3, 'Débit', false]]);
  assert.equal(columnOptions(headers, null, false)[0].text, 'Aucune');
  assert.equal(columnOptions(headers, null, false)[0].selected, true);
  // The mapped column has an empty header: no option, the first one shows.
  const empty = columnOptions(headers, 1, false);
  assert.deepEqual(empty.filter(o => o.selected).map(o => o.value), [-1]);
  assert.equal(empty.some(o => o.value === 1), false);
  assert.deepEqual(columnOptions([], 0, true).map(o => o.value), [-1]);
});

test('a column change edits one field of the latest mapping', () => {
  const preview = statement({ statementMapping: { headerRow: 4, date: 0, label: 1, debit: 7, credit: null, amount: null } });
  const mapping = changedMapping(preview.statementMapping, 'credit', '3');
  assert.deepEqual(mapping, { headerRow: 4, date: 0, label: 1, debit: 7, credit: 3, amount: null });
  assert.equal(preview.statementMapping.credit, null, 'the preview itself is untouched');
  assert.equal(changedMapping(mapping, 'debit', '-1').debit, null);
  assert.equal(changedMapping(mapping, 'debit', '-7').debit, null);
  assert.equal(changedMapping(mapping, 'date', '0').date, 0);
  // A column kept only by the mapping (empty header) survives another change.
  assert.equal(changedMapping(mapping, 'label', '2').debit, 7);

  assert.deepEqual(remapArgs('st', preview, mapping), ['/d/releve.xlsx', 'statement', mapping, undefined]);
  const inv = invoices();
  const invMap = changedMapping(inv.invoiceMapping, 'num', '4');
  assert.deepEqual(invMap, { headerRow: 2, date: 0, supplier: 1, amount: 3, num: 4 });
  assert.deepEqual(remapArgs('inv', inv, invMap), ['/d/factures.csv', 'invoices', undefined, invMap]);
});

test('small texts of step 3 and of the run', () => {
  assert.equal(rulesInMemory(0), '0 règle en mémoire');
  assert.equal(rulesInMemory(1), '1 règle en mémoire');
  assert.equal(rulesInMemory(2), '2 règles en mémoire');
  assert.equal(runSummary({ debits: 41, bad: 3, warn: 5 }), '41 débits analysés · 3 sans facture · 5 à vérifier');
});

test('the file chooser offers every format the back end reads', () => {
  assert.deepEqual(IMPORT_FILTERS.map(f => f.name), ['Relevés et factures']);
  assert.deepEqual([...IMPORT_FILTERS[0].extensions].sort(), ['csv', 'ods', 'txt', 'xls', 'xlsb', 'xlsm', 'xlsx']);
});
