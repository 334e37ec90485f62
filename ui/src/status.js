// How a result's status looks on the page: its label, colour class, icon and dot, and the status
// pill that shows it with the result's origin. Pure: it builds markup text, never touches the DOM.
import { esc, icon } from './format.js';

export const statusLook = {
  ok: { label: 'Rapproché', cls: 't-ok', icon: 'check', dot: 'var(--ok)' },
  warn: { label: 'À vérifier', cls: 't-warn', icon: 'alert', dot: 'var(--warn)' },
  bad: { label: 'Sans facture', cls: 't-bad', icon: 'x', dot: 'var(--bad)' },
  none: { label: 'Ignoré', cls: 't-none', icon: 'minus', dot: 'var(--none)' },
};

/** The status pill of a result, with its origin: by hand, by a rule, or a grouped payment. */
export function statusChip(result) {
  const l = statusLook[result.status];
  if (!l) return '';
  const how = result.manual ? '· main' : result.ruleId ? '· règle' : result.group ? '· groupé' : '';
  return `<span class="status ${l.cls}">${icon(l.icon)}${esc(l.label)}${how ? `<small>${how}</small>` : ''}</span>`;
}
