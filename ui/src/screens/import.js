// The import dialog "Nouveau rapprochement": the back end previews the two
// files, the user checks their columns and the matching settings, and the run
// creates the session (or opens the example). The dialog never reads a file.
import { api } from '../api.js';
import { dialog } from '../bridge.js';
import { esc, icon, money, dateText, fileSize, dayOffset } from '../format.js';
import { uiState, currentSettings } from '../state.js';
import { toast, guard, errorText, showResult, refreshSessions } from '../cycle.js';
import {
  IMPORT_FILTERS, RUN_STEPS, RUN_TICK_MS, MAP_FIELDS, placePreview, canContinue, mappingOf, columnOptions,
  changedMapping, remapArgs, windowDays, stepWindow, readTolerance, toleranceText,
  rulesInMemory, runSummary,
} from './import-model.js';

// Null while the dialog is closed; see openImport for its keys.
export let importState = null;

const STEP_NAMES = ['Fichiers', 'Colonnes', 'Réglages'];

const CARDS = {
  st: {
    icon: 'bank', title: 'Relevé bancaire', count: 'Opérations', formats: '.xlsx .xls .csv',
    text: 'Export de la banque : BNP, CIC, Amex et la plupart des banques françaises.',
  },
  inv: {
    icon: 'file', title: "Factures d'achats", count: 'Factures', formats: '.csv .xlsx',
    text: 'Liste exportée du logiciel de comptabilité, avec fournisseur, date et montant TTC.',
  },
};

// The scrim and window are built once per opening, so the entry animation
// plays once; later drawings replace only the window's content.
let framePending = false;
// Progress items ticked so far in the run phase, kept so a redraw during the
// run (a file dropped meanwhile) shows them still ticked.
let ticked = 0;

const modalRoot = () => document.getElementById('modalRoot');

export function openImport(paths) {
  importState = { step: 1, st: null, inv: null, running: false, settings: { ...currentSettings() } };
  uiState.pop = null;
  framePending = true;
  renderImport();
  if (paths && paths.length) return addImportFiles(paths);
}

export function closeImport() {
  importState = null;
  modalRoot().innerHTML = '';
}

// Previews the paths one after the other and places each by the kind the
// back end detected. Answers for a dialog closed (or opened anew) meanwhile
// are dropped.
export async function addImportFiles(paths, slot) {
  const state = importState;
  if (!state) return;
  for (const path of paths) {
    const preview = await guard(api.previewFile(path));
    if (importState !== state) return;
    if (!preview) continue;
    const notice = placePreview(state, preview, slot);
    if (notice) toast(notice);
  }
  renderImport();
}

export async function pickImportFiles(slot) {
  const chosen = await guard(dialog.open({ multiple: true, title: 'Relevé bancaire et factures', filters: IMPORT_FILTERS }));
  if (!chosen) return;
  const paths = Array.isArray(chosen) ? chosen : [chosen];
  if (!paths.length) return;
  return importState ? addImportFiles(paths, slot) : openImport(paths);
}

export function renderImport() {
  const state = importState;
  if (!state) return;
  const content = head(state)
    + `<div class="win-body">${state.running ? runBody() : stepBody(state)}</div>`
    + (state.running ? '' : `<div class="win-foot">${foot(state)}</div>`);
  const win = modalRoot().querySelector('.win');
  if (framePending || !win) {
    framePending = false;
    modalRoot().innerHTML = `<div id="scrim" class="scrim"><div class="win" role="dialog" aria-modal="true" aria-labelledby="impTitle">${content}</div></div>`;
  } else {
    win.innerHTML = content;
  }
  bindImport();
}

function head(state) {
  let html = '<div class="win-head"><h2 id="impTitle" class="display">Nouveau rapprochement</h2>';
  if (!state.running) {
    const items = STEP_NAMES.map((name, i) => {
      const n = i + 1;
      const cls = n === state.step ? ' on' : n < state.step ? ' done' : '';
      return `<span class="step${cls}"><i>${n < state.step ? '✓' : n}</i><span class="lbl">${name}</span></span>`;
    });
    html += `<div class="steps">${items.join('<span class="step-sep"></span>')}</div>`
      + `<button type="button" id="impClose" class="icon-btn" aria-label="Fermer">${icon('close')}</button>`;
  }
  return html + '</div>';
}

function stepBody(state) {
  if (state.step === 1) {
    return `<div class="drops">${card('st', state.st)}${card('inv', state.inv)}</div>`
      + `<div class="sample-link">Pas de fichier sous la main ? <button type="button" id="useSample">Ouvrir l'exemple</button></div>`;
  }
  if (state.step === 2) return mapBlock('st', state.st) + mapBlock('inv', state.inv);
  return settingsBody(state);
}

function card(slot, preview) {
  const c = CARDS[slot];
  if (!preview) {
    return `<div class="drop" data-drop="${slot}"><span class="d-ic">${icon(c.icon)}</span><h3>${c.title}</h3><p>${c.text}</p>`
      + `<div class="d-actions"><button type="button" class="btn btn-ghost btn-sm" data-pick="${slot}">${icon('upload')}Choisir un fichier</button>`
      + `<small>ou glissez-le dans la fenêtre · ${c.formats}</small></div></div>`;
  }
  const fact = (label, value, title) => `<div><span>${label}</span><b${title ? ` title="${esc(title)}"` : ''}>${esc(value)}</b></div>`;
  const period = preview.period ? dateText(preview.period.from) + ' → ' + dateText(preview.period.to) : 'inconnue';
  return `<div class="drop filled" data-drop="${slot}"><span class="d-ic">${icon('check')}</span><h3>${c.title}</h3><div class="facts">`
    + fact('Fichier', preview.fileName, preview.fileName)
    + (slot === 'st' ? fact('Banque', preview.bank) : '')
    + fact(c.count, preview.count > 0 ? preview.count : 'aucune lue')
    + fact('Période', period)
    + `</div><div class="d-actions"><button type="button" class="btn btn-quiet btn-sm" data-pick="${slot}">Remplacer</button>`
    + `<small>${esc(fileSize(preview.size))}</small></div></div>`;
}

function mapBlock(slot, preview) {
  const mapping = mappingOf(slot, preview);
  const title = slot === 'st' ? 'Relevé · ' + esc(preview.bank) : 'Factures';
  const noun = slot === 'st' ? ' opérations' : ' factures';
  const selects = MAP_FIELDS[slot].map(({ field, label, required }) => {
    const options = columnOptions(preview.headers, mapping[field], required)
      .map(o => `<option value="${esc(o.value)}"${o.selected ? ' selected' : ''}>${esc(o.text)}</option>`).join('');
    return `<label class="field">${label}<select data-map="${slot}.${field}">${options}</select></label>`;
  }).join('');
  const heads = slot === 'st'
    ? '<th>Date</th><th>Libellé</th><th class="r">Débit</th><th class="r">Crédit</th>'
    : '<th>Date</th><th>N°</th><th>Fournisseur</th><th class="r">Montant TTC</th>';
  const amount = value => (value === null || value === undefined ? '' : money(value));
  const rows = (preview.sample || []).map(r => (slot === 'st'
    ? `<tr><td>${esc(dateText(r.date))}</td><td>${esc(r.label)}</td><td class="r">${esc(amount(r.debit))}</td><td class="r">${esc(amount(r.credit))}</td></tr>`
    : `<tr><td>${esc(dateText(r.date))}</td><td>${esc(r.num)}</td><td>${esc(r.supplier)}</td><td class="r">${esc(amount(r.amount))}</td></tr>`)).join('')
    || '<tr><td colspan="4">Aucune ligne lisible avec ces colonnes.</td></tr>';
  return `<div class="map-block"><div class="map-head"><h3>${title}</h3>`
    + `<span class="note">En-tête ligne ${esc((mapping.headerRow ?? 0) + 1)} · ${esc(preview.count)}${noun}</span></div>`
    + (preview.warning ? `<div class="warnbox">${icon('alert')}<span>${esc(preview.warning)}</span></div>` : '')
    + `<div class="map-grid">${selects}</div>`
    + `<div class="prev"><table><thead><tr>${heads}</tr></thead><tbody>${rows}</tbody></table></div></div>`;
}

function settingsBody(state) {
  const s = state.settings;
  return '<div class="set-grid"><div class="set-card"><h3>Fenêtre de dates</h3>'
    + '<p>Écart accepté entre la date de la facture et le débit bancaire.</p>'
    + `<div id="impWin">${windowPicker()}</div></div>`
    + '<div class="set-card"><h3>Contrôles</h3><p>Appliqués à ce rapprochement.</p>'
    + '<div class="toggle"><div>Tolérance sur le montant<small>Écart maximal accepté</small></div>'
    + `<span class="tol"><input id="tolIn" type="text" inputmode="decimal" aria-label="Tolérance en euros" value="${esc(toleranceText(s.tolerance))}"> €</span></div>`
    + `<div class="toggle"><div>Règles retenues<small>${rulesInMemory(uiState.rules.length)}</small></div>`
    + `<input id="useRules" type="checkbox" aria-label="Appliquer les règles retenues"${s.useRules ? ' checked' : ''}></div>`
    + '</div></div>';
}

export function windowPicker() {
  const { before, after } = importState.settings;
  const days = windowDays(before, after);
  const cells = days.map(d => `<div class="d${d.in ? ' in' : ''}${d.zero ? ' zero' : ''}" title="${dayOffset(d.offset)}"></div>`).join('');
  const labels = days.map(d => `<span>${d.label}</span>`).join('');
  const stepper = (field, label, value) => `<div class="stepper">${label}<span class="sb">`
    + `<button type="button" data-istep="${field}" data-d="-1">−</button><output>${esc(value)} j</output>`
    + `<button type="button" data-istep="${field}" data-d="1">+</button></span></div>`;
  return `<div class="timeline">${cells}</div><div class="tl-labels">${labels}</div>`
    + `<div class="steppers">${stepper('before', 'Avant', before)}${stepper('after', 'Après', after)}</div>`;
}

function runBody() {
  const items = RUN_STEPS.map((text, i) => `<li${i < ticked ? ' class="done"' : ''}><span class="ci">${icon('check')}</span>${text}</li>`);
  return `<div class="run"><div class="pixload" aria-hidden="true">${'<i></i>'.repeat(8)}</div>`
    + `<h3 class="display">Rapprochement en cours</h3><ul id="runList">${items.join('')}</ul></div>`;
}

function foot(state) {
  const next = `<button type="button" id="impNext" class="btn btn-primary"${canContinue(state) ? '' : ' disabled'}>Continuer${icon('chev')}</button>`;
  const back = '<button type="button" id="impBack" class="btn btn-quiet">Retour</button><span class="spacer"></span>';
  if (state.step === 1) {
    return `<span class="note">${icon('lock')}Lu sur ce poste, rien n'est envoyé.</span><span class="spacer"></span>`
      + `<button type="button" id="impCancel" class="btn btn-quiet">Annuler</button>${next}`;
  }
  if (state.step === 2) return back + next;
  return back + `<button type="button" id="impRun" class="btn btn-primary">${icon('swap')}Lancer le rapprochement</button>`;
}

export function bindImport() {
  const root = modalRoot();
  const on = (selector, handler) => { const el = root.querySelector(selector); if (el) el.onclick = handler; };
  const move = delta => () => { importState.step += delta; renderImport(); };
  // Only a click that also started on the veil closes: a text selection
  // dragged out of the window must not.
  const scrim = root.querySelector('#scrim');
  let pressedOnScrim = false;
  scrim.onmousedown = event => { pressedOnScrim = event.target === scrim; };
  scrim.onclick = event => {
    if (pressedOnScrim && event.target === scrim && importState && !importState.running) closeImport();
  };
  on('#impClose', closeImport);
  on('#impCancel', closeImport);
  on('#impNext', move(1));
  on('#impBack', move(-1));
  on('#useSample', () => runImport(true));
  on('#impRun', () => runImport(false));
  root.querySelectorAll('[data-pick]').forEach(b => { b.onclick = () => pickImportFiles(b.dataset.pick); });
  root.querySelectorAll('select[data-map]').forEach(s => { s.onchange = () => changeColumn(s); });
  const tol = root.querySelector('#tolIn');
  if (tol) {
    tol.onchange = () => {
      const s = importState.settings;
      const value = readTolerance(tol.value, null);
      if (value === null) tol.value = toleranceText(s.tolerance);
      else s.tolerance = value;
    };
  }
  const rules = root.querySelector('#useRules');
  if (rules) rules.onchange = () => { importState.settings.useRules = rules.checked; };
  bindWindow();
}

function bindWindow() {
  document.querySelectorAll('#impWin [data-istep]').forEach(b => {
    b.onclick = () => {
      const s = importState.settings;
      const field = b.dataset.istep;
      s[field] = stepWindow(s[field], field, b.dataset.d);
      document.getElementById('impWin').innerHTML = windowPicker();
      bindWindow();
    };
  });
}

// One column select changed: the back end previews the file again with the
// edited mapping. The dialog is drawn again either way, so after a failure
// the select shows the former choice.
async function changeColumn(select) {
  const state = importState;
  const [slot, field] = select.dataset.map.split('.');
  const preview = state[slot];
  const mapping = changedMapping(mappingOf(slot, preview), field, select.value);
  const answer = await guard(api.previewFile(...remapArgs(slot, preview, mapping)));
  if (importState !== state) return;
  // A file dropped meanwhile into this slot wins over the answer for the old one.
  if (answer && state[slot] && state[slot].path === preview.path) state[slot] = answer;
  renderImport();
}

const pause = ms => new Promise(resolve => setTimeout(resolve, ms));

// The run is busy from its click until its answer is drawn: its view takes the place of the
// dialog's buttons at once, and a second call meanwhile does nothing, as it would create the
// session twice.
export async function runImport(sample) {
  const state = importState;
  if (!state || state.running) return;
  const from = state.step;
  state.running = true;
  ticked = 0;
  renderImport();
  // The command starts before the ticking, so the back end works meanwhile.
  const call = sample
    ? api.createSampleSession()
    : api.createSession({ path: state.st.path, mapping: state.st.statementMapping },
      { path: state.inv.path, mapping: state.inv.invoiceMapping }, { ...state.settings });
  const outcome = call.then(view => ({ ok: true, view }), error => ({ ok: false, error }));
  const wait = matchMedia('(prefers-reduced-motion: reduce)').matches ? 0 : RUN_TICK_MS;
  for (let i = 0; i < RUN_STEPS.length; i++) {
    await pause(wait);
    ticked = i + 1;
    const item = document.querySelectorAll('#runList li')[i];
    if (item) item.classList.add('done');
  }
  const result = await outcome;
  // For the dialog's benchmark: the moment the run's answer is in the page.
  performance.clearMarks('tallimo:import-answered');
  performance.mark('tallimo:import-answered');
  if (!result.ok) {
    toast(errorText(result.error), true);
    if (importState === state) {
      state.running = false;
      state.step = from;
      renderImport();
    }
    return;
  }
  closeImport();
  // Shown in the answer's own turn: from now on the back end has the new session open, and a
  // click on the page meanwhile must not send anything for the session it showed before.
  showResult(result.view);
  toast(runSummary(result.view.rec.counts));
  // The recent list follows.
  await refreshSessions();
}
