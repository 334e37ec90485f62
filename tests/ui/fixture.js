// A small session shared by the filter and decision tests: a few debits of every status, credits,
// invoices with and without numbers, raw cells for the column sorts.
import { setSession, setRec, uiState } from '../../ui/src/state.js';

export const invoices = [
  { id: 'f1', row: 2, num: 'FA-2026-001', date: '2026-10-01', supplier: 'Orange SA', supplier_norm: 'ORANGE SA', amount: 150, key: 'N:FA2026001' },
  { id: 'f2', row: 3, num: '', date: '2026-10-08', supplier: 'Boulangerie Dupont', supplier_norm: 'BOULANGERIE DUPONT', amount: 1234, key: '2026-10-08|BOULANGERIE DUPONT|1234' },
  { id: 'f3', row: 4, num: 'FA 10', date: '2026-10-02', supplier: 'Bureau Vallée', supplier_norm: 'BUREAU VALLEE', amount: 60, key: 'N:FA10' },
  { id: 'f4', row: 5, num: 'FA 9', date: '2026-10-02', supplier: 'Bureau Vallée', supplier_norm: 'BUREAU VALLEE', amount: 40, key: 'N:FA9' },
];

const op = (id, row, date, label, kind, debit, credit, raw) => ({
  id, row, date, label, label_norm: label.toUpperCase().replace(/[^A-Z0-9]+/g, ' ').trim(), clean: label, kind, debit, credit, key: `${date}|${id}`, raw,
});

export const operations = [
  op('o1', 2, '2026-10-03', 'CB ORANGE 01/10', 'Carte', 150, null, ['03/10/2026', 'FA 10', '150,00', '']),
  op('o2', 3, '2026-10-05', 'PRLV SEPA URSSAF', 'Prelevement', 150.75, null, ['05/10/2026', 'FA 9', '150,75', '']),
  op('o3', 4, '2026-10-05', 'VIR RECU CLIENT MARTIN', 'Virement', null, 1000, ['05/10/2026', 'FA 9', '', '1000,00']),
  op('o4', 5, '2026-10-12', 'VIR SEPA LOYER 12 10 2026', 'Virement', 1234, null, ['12/10/2026', 'Bail', '1234,00', '']),
  op('o5', 6, '2026-10-12', 'CB BUREAU VALLEE', 'Carte', 100, null, ['12/10/2026', 'Z', '100,00', '']),
  op('o6', 7, '2026-10-31', 'FRAIS TENUE DE COMPTE', 'Frais', 150.01, null, ['31/10/2026', '', '150,01', '']),
  op('o7', 8, '2026-10-03', 'CB AMAZON', 'Carte', 149.99, null, ['03/10/2026', 'FA 100', '149,99', '']),
];

const pair = (invoiceId, inWindow, extra = {}) => ({ invoiceId, delta: 2, inWindow, similarity: 0.9, simWord: '', byAlias: false, diff: 0, amountOk: true, score: 120, ...extra });
const res = (opId, status, pairs, extra = {}) => ({ opId, status, pairs, group: false, manual: false, ruleId: null, rulePattern: null, unlinked: false, reasons: [], ...extra });

export const results = [
  res('o1', 'ok', [pair('f1', true)]),
  res('o2', 'none', [], { ruleId: 'r-urssaf', rulePattern: 'URSSAF' }),
  res('o4', 'warn', [pair('f2', false)], { manual: true }),
  res('o5', 'ok', [pair('f3', true), pair('f4', true)], { group: true }),
  res('o6', 'bad', []),
  res('o7', 'warn', [pair('f1', false)]),
];

export function install(extra = {}) {
  setSession({
    id: 's1', title: 'Octobre 2026', bank: 'BNP Paribas', settings: { before: 0, after: 4, tolerance: 0.01, useRules: true },
    period: { from: '2026-10-03', to: '2026-10-31', label: 'Octobre 2026' }, sample: false,
    statementHeaders: ['Date', 'Libellé', 'Débit', 'Crédit'], statementMapping: { headerRow: 0, date: 0, label: 1, debit: 2, credit: 3, amount: null },
    operations, invoices, ...extra,
  });
  // A result of its own: the page changes a result's lists where they stand.
  setRec({ results: [...results], unpaid: ['f4'], taken: {}, counts: {} }, true);
  Object.assign(uiState, { filters: [], sort: { key: 'date', dir: 1 }, search: '', views: [], activeView: 'v-all' });
}

export const ids = (list) => list.map((o) => o.id).join(' ');
