// Texts and checks of the rules and settings pages and of the workbook export
// that need no page, kept apart so node's test runner covers them.
import { dateText, normText } from '../format.js';

const plural = (n, word) => word + (n > 1 ? 's' : '');

// Status line after a synchronisation with the shared folder.
export function syncSummary(report) {
  return report.rules + plural(report.rules, ' règle') + ', '
    + report.views + plural(report.views, ' vue') + ', '
    + report.profiles + plural(report.profiles, ' profil') + ' · '
    + report.received + plural(report.received, ' élément') + plural(report.received, ' reçu')
    + ' des autres postes';
}

// Toast after "Oublier les décisions manuelles".
export function forgottenText(n) {
  return n + plural(n, ' décision') + plural(n, ' manuelle') + plural(n, ' oubliée') + '.';
}

// Whether the application information names a shared folder.
export function hasSharedFolder(info) {
  return Boolean(info && info.sharedFolder);
}

// The refusal of the new-rule form, or null when the rule may be sent. An
// alias's supplier is compared as the matcher normalises it (accents dropped,
// only ASCII letters and digits kept): one left empty, such as "***", would
// match every invoice without a supplier name, and the back end refuses it.
export function ruleFormError(kind, pattern, supplier) {
  if (pattern && (kind !== 'alias' || normText(supplier) !== '')) return null;
  return 'Indiquez le texte du libellé' + (kind === 'alias' ? ' et le fournisseur.' : '.');
}

// The day a rule was retained, as its line shows it; null for the rule every database starts
// with, which nobody retained on a day (the back end's answer marks it `seed`).
export function retainedDay(rule) {
  return rule.seed === true ? null : dateText(String(rule.createdAt || '').slice(0, 10));
}

// Toast after a rule is added: the back end stores the pattern upper-cased.
export function ruleAddedText(pattern) {
  return 'Règle retenue : « ' + pattern.toUpperCase() + ' ».';
}

// File name proposed for the workbook: the statement's name without its last
// extension, or "releve" when nothing is left, then "_rapproche.xlsx".
export function workbookName(statementName) {
  let base = String(statementName || '');
  const dot = base.lastIndexOf('.');
  if (dot >= 0 && dot < base.length - 1) base = base.slice(0, dot);
  return (base || 'releve') + '_rapproche.xlsx';
}

// The save-dialog filters of the pages.
export const RULES_FILTERS = [{ name: 'Règles Zor', extensions: ['json'] }];
export const WORKBOOK_FILTERS = [{ name: 'Classeur Excel', extensions: ['xlsx'] }];
export const RULES_EXPORT_NAME = 'regles-zor-export.json';
