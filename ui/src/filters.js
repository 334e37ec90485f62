// The filter fields of the session page and their tests, each filter compiled once per list, with
// what the filter chips and the filter editor show of them. Pure: it reads the id maps, never the DOM.
import { normText, kindLabels, kindKeys, money, dayMonth } from './format.js';
import { invoicesById } from './state.js';
import { statusLook } from './status.js';

const opts = (pairs) => pairs.map(([value, label]) => ({ value, label }));
export const filterFields = [
  { key: 'flow', label: 'Sens', icon: 'arrows', multi: false, options: opts([['debit', 'Débits'], ['credit', 'Crédits']]) },
  { key: 'status', label: 'Statut', icon: 'check', multi: true, options: Object.entries(statusLook).map(([value, s]) => ({ value, label: s.label })) },
  { key: 'kind', label: "Type d'opération", icon: 'tag', multi: true, options: kindKeys.map((k) => ({ value: k, label: kindLabels[k] })) },
  { key: 'amount', label: 'Montant', icon: 'euro' },
  { key: 'date', label: 'Date', icon: 'cal' },
  { key: 'text', label: 'Libellé ou fournisseur', icon: 'search' },
  { key: 'gap', label: 'Écart de date', icon: 'clock', multi: false, options: opts([['in', 'Dans la fenêtre'], ['out', 'Hors de la fenêtre']]) },
  { key: 'decision', label: 'Décision', icon: 'user', multi: true, options: opts([['auto', 'Automatique'], ['manual', 'À la main'], ['rule', 'Par une règle']]) },
];
const fieldsByKey = new Map(filterFields.map((f) => [f.key, f]));
export const fieldOf = (key) => fieldsByKey.get(key);

// Amounts are compared to the cent; the epsilon absorbs binary fractions (150.01 − 150 > 0.01 in doubles).
const AMOUNT_TOLERANCE = 0.01 + 1e-9;
export const opAmount = (op) => (op.debit != null ? op.debit : op.credit != null ? op.credit : 0);

export function firstInvoice(result) {
  const pair = result && result.pairs && result.pairs[0];
  return pair ? invoicesById.get(pair.invoiceId) : undefined;
}

// Normalised invoice numbers, kept on each invoice record so that text tests do not redo them.
// Kept under a key of this module's own, which neither the record's keys nor its JSON show, rather
// than in a table beside the records: a table of 100 000 invoices rebuilt itself whole at 32 768
// and 65 536 entries, and the background slice that made the search texts there held the page
// 7-20 ms.
const NUM_NORM = Symbol('numNorm');
export function numNorm(inv) {
  let n = inv[NUM_NORM];
  if (n === undefined) inv[NUM_NORM] = n = normText(inv.num);
  return n;
}

// One filter turned into a test (op, result) => boolean, so that a filter's own preparation
// (its normalised text, its value list) is done once per list rather than once per operation.
export function compileFilter(filter) {
  const v = filter.v;
  switch (filter.f) {
    case 'flow':
      return v === 'credit' ? (op, r) => !r : v === 'debit' ? (op, r) => !!r : () => true;
    case 'status': {
      const set = new Set(Array.isArray(v) ? v : []);
      return (op, r) => !!r && set.has(r.status);
    }
    case 'kind': {
      const set = new Set(Array.isArray(v) ? v : []);
      return (op) => set.has(op.kind);
    }
    case 'amount':
      if (filter.op === '>=') return (op) => opAmount(op) >= v;
      if (filter.op === '<=') return (op) => opAmount(op) <= v;
      return (op) => Math.abs(opAmount(op) - v) <= AMOUNT_TOLERANCE;
    case 'date': {
      const from = filter.from || '';
      const to = filter.to || '';
      return (op) => (!from || op.date >= from) && (!to || op.date <= to);
    }
    case 'text': {
      const n = normText(v);
      if (!n) return () => true;
      return (op, r) => {
        if (op.label_norm.includes(n)) return true;
        if (!r) return false;
        for (const p of r.pairs) {
          const inv = invoicesById.get(p.invoiceId);
          if (inv && (inv.supplier_norm.includes(n) || numNorm(inv).includes(n))) return true;
        }
        return false;
      };
    }
    case 'gap':
      return (op, r) => !!r && r.pairs.length > 0 && r.pairs[0].inWindow === (v === 'in');
    case 'decision': {
      const list = Array.isArray(v) ? v : [];
      const auto = list.includes('auto');
      const manual = list.includes('manual');
      const rule = list.includes('rule');
      return (op, r) => !!r && ((auto && !r.manual && !r.ruleId) || (manual && !!r.manual) || (rule && !!r.ruleId));
    }
    default:
      return () => true;
  }
}

export const matchesFilter = (filter, op, result) => compileFilter(filter)(op, result);

// --- filter chips and editor values -----------------------------------------------------------
export function filterLabel(filter) {
  const field = fieldOf(filter.f);
  switch (filter.f) {
    case 'amount':
      return { label: 'Montant', value: (filter.op === '>=' ? '≥ ' : filter.op === '<=' ? '≤ ' : '= ') + money(filter.v) };
    case 'date':
      return { label: 'Date', value: (filter.from ? dayMonth(filter.from) : 'début') + ' → ' + (filter.to ? dayMonth(filter.to) : 'fin') };
    case 'text':
      return { label: 'Contient', value: '« ' + filter.v + ' »' };
    default: {
      if (!field) return { label: String(filter.f), value: '' };
      const name = (v) => (field.options.find((o) => o.value === v) || { label: v }).label;
      return { label: field.label, value: Array.isArray(filter.v) ? filter.v.map(name).join(', ') : name(filter.v) };
    }
  }
}

// A new filter of a field for the editor, with the open session's period as its dates.
export function newDraft(key, period) {
  const field = fieldOf(key);
  if (key === 'amount') return { f: key, op: '>=', v: null };
  if (key === 'date') return { f: key, from: period ? period.from : '', to: period ? period.to : '' };
  if (key === 'text') return { f: key, v: '' };
  return { f: key, v: field.multi ? [] : field.options[0].value };
}

// The leading decimal number of a typed amount: blanks dropped, the first comma read as a point.
export function parseAmount(text) {
  const m = /^[+-]?(\d+(\.\d*)?|\.\d+)/.exec(String(text).replace(/\s/g, '').replace(',', '.'));
  return m ? Number(m[0]) : null;
}
