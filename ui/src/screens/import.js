// Import dialog: placeholder until the dialog lands. It opens, previews the
// files it is given and shows their names, so drop and Ctrl+O can be tried.
import { dialog } from '../host.js';
import { api } from '../api.js';
import { esc, icon } from '../format.js';
import { uiState } from '../state.js';
import { guard } from '../shell.js';

/** Null while the dialog is closed; read by the shell's key and drop handlers. */
export let importState = null;

export function openImport(paths) {
  importState = { step: 1, st: null, inv: null, running: false };
  uiState.pop = null;
  renderImport();
  if (paths?.length) addImportFiles(paths);
}

export function closeImport() {
  importState = null;
  document.querySelector('#modalRoot').innerHTML = '';
}

export async function addImportFiles(paths, slot) {
  for (const path of paths) {
    const preview = await guard(api.previewFile(path));
    if (!preview || !importState) continue;
    importState[slot ?? (preview.kind === 'invoices' ? 'inv' : 'st')] = preview;
    renderImport();
  }
}

export async function pickImportFiles(slot) {
  const picked = await guard(dialog.open({ multiple: true, title: 'Choisir les fichiers' }));
  if (!picked) return;
  const paths = Array.isArray(picked) ? picked : [picked];
  if (importState) addImportFiles(paths, slot);
  else openImport(paths);
}

export function renderImport() {
  if (!importState) return;
  const name = (p) => (p ? esc(p.fileName) : '—');
  document.querySelector('#modalRoot').innerHTML =
    `<div class="scrim"><div class="win" role="dialog" aria-modal="true" aria-label="Nouveau rapprochement">` +
    `<div class="win-head"><h2 class="display">Nouveau rapprochement</h2><span class="spacer"></span>` +
    `<button type="button" class="icon-btn" id="impClose" aria-label="Fermer">${icon('close')}</button></div>` +
    `<div class="win-body"><p data-slot="st">Relevé : ${name(importState.st)}</p>` +
    `<p data-slot="inv">Factures : ${name(importState.inv)}</p></div></div></div>`;
  document.querySelector('#impClose').addEventListener('click', closeImport);
}
