// The import dialog "Nouveau rapprochement": the back end previews the two
// files, the user checks their columns and the matching settings, and the run
// creates the session (or opens the example). The dialog never reads a file.
// This holds the dialog's state, its events and the run; the markup is
// import/markup.js's.
import { api } from '../api.js';
import { dialog } from '../bridge.js';
import { uiState, currentSettings } from '../state.js';
import { toast, guard, errorText } from '../cycle.js';
import { showResult } from '../answers.js';
import { refreshSessions } from '../sending.js';
import {
  IMPORT_FILTERS, RUN_STEPS, RUN_TICK_MS, placePreview, mappingOf,
  changedMapping, remapArgs, stepWindow, readTolerance, toleranceText, runSummary,
} from './import-model.js';
import { head, stepBody, runBody, foot, windowPicker } from './import/markup.js';

// Null while the dialog is closed; see openImport for its keys.
export let importState = null;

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
    + `<div class="win-body">${state.running ? runBody(ticked) : stepBody(state)}</div>`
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
      document.getElementById('impWin').innerHTML = windowPicker(s);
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
