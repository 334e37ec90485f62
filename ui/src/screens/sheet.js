// Detail sheet: placeholder until the detail sheet lands. It opens the sheet
// for a selected row on the session page and closes it otherwise.
import { esc } from '../format.js';
import { uiState } from '../state.js';

export function renderSheet() {
  const sheet = document.querySelector('#sheet');
  const open = uiState.page === 'session' && uiState.selected != null;
  sheet.classList.toggle('open', open);
  sheet.setAttribute('aria-hidden', String(!open));
  sheet.innerHTML = open ? `<div class="sh-head"><div class="sh-title">${esc(uiState.selected.id)}</div></div>` : '';
}
