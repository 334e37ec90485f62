// Pure rules behind the detail sheet's decisions: the keyword offered for a remembered rule, the
// labels that suggest no invoice, the score bar, and the decision a shown result stands for.
import { invoicesById } from './state.js';

const STOP = new Set(['FACTURE', 'CARTE', 'DU', 'PRLV', 'SEPA', 'ECH', 'ID', 'EMETTEUR', 'VIR', 'RECU', 'EMIS', 'CB', 'FAC', 'DE', 'LA', 'LE', 'LES', 'DES', 'MOTIF']);
const PREFERRED = ['URSSAF', 'DGFIP', 'PRET', 'COMMISSIONS', 'FRAIS', 'IMPOT', 'SALAIRE'];
const NO_INVOICE_HINTS = ['URSSAF', 'DGFIP', 'IMPOT', 'PRET', 'COMMISSION', 'FRAIS'];

// Tokens made of digits only, or short ones holding digits (card numbers, dates, references),
// say nothing about who is paid. The proposal is always text of the label itself: a rule holds
// when the label contains its pattern, so two kept words with a dropped one between them ("SUMUP"
// and "REPARATION" around "GK") are proposed with what lies between, or the rule would never
// match the very line it came from.
export function proposeKeyword(op) {
  const tokens = String(op.label_norm || '').split(' ');
  const kept = [];
  tokens.forEach((t, i) => {
    if (t.length >= 3 && !STOP.has(t) && !/^\d+$/.test(t) && (!/\d/.test(t) || t.length > 6)) kept.push(i);
  });
  const preferred = kept.find((i) => PREFERRED.includes(tokens[i]));
  if (preferred !== undefined) return tokens[preferred];
  if (!kept.length) return '';
  return tokens.slice(kept[0], (kept.length > 1 ? kept[1] : kept[0]) + 1).join(' ');
}

export const expectsNoInvoice = (op) => NO_INVOICE_HINTS.some((w) => String(op.label_norm || '').includes(w));

export const scorePercent = (score) => Math.max(0, Math.min(100, Math.round((score / 150) * 100)));

// The stored decision that a result shows: what to put back when a later step of an action
// fails after an earlier one removed or replaced it. A result that is not manual stands for no
// decision at all.
export function decisionOf(result) {
  if (!result || !result.manual) return null;
  if (result.status === 'none') return { type: 'none' };
  if (result.pairs && result.pairs.length) {
    const keys = result.pairs.map((p) => invoicesById.get(p.invoiceId)).filter(Boolean).map((inv) => inv.key);
    if (keys.length) return { type: 'link', invoices: keys };
  }
  return { type: 'unlink' };
}
