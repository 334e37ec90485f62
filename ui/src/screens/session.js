// Session page: placeholder until the session page lands. It draws the head
// and a bare operations table, enough for the frame to be exercised.
import { esc, money, dateText } from '../format.js';
import { uiState } from '../state.js';
import { render } from '../shell.js';

export function sessionHead(session) {
  return (
    `<header class="head"><div class="head-txt">` +
    `<div class="eyebrow">${esc(session.bank)} · Rapprochement</div>` +
    `<h1 class="display">${esc(session.title)}</h1></div></header>`
  );
}

export function kpiRow() {
  return '';
}

export function opsPanel() {
  const rows = uiState.session.operations
    .map((op) => {
      const cls = uiState.selected?.id === op.id ? ' class="selected"' : '';
      return `<tr data-id="${esc(op.id)}"${cls}><td class="c-date">${esc(dateText(op.date))}</td>` +
        `<td class="c-op"><div class="t">${esc(op.label)}</div></td>` +
        `<td class="c-amt">${esc(money(op.debit ?? op.credit))}</td></tr>`;
    })
    .join('');
  return `<section class="panel"><div class="table-wrap"><table class="grid"><tbody>${rows}</tbody></table></div></section>`;
}

export function bindSessionHead() {}
export function bindKpis() {}

export function bindSessionPage() {
  for (const tr of document.querySelectorAll('.grid tbody tr')) {
    tr.addEventListener('click', () => {
      uiState.selected = uiState.selected?.id === tr.dataset.id ? null : { kind: 'op', id: tr.dataset.id };
      render();
    });
  }
}

export function animateKpis() {}
