// Views and filter controls of the operations tab: the view bar with its counts, the filter
// chips with the field menu and the filter editor, and the save bar that saves, updates or
// resets a view. The session page draws these parts and hands their events here. The view bar's
// and the chips' markup is views/markup.js's; the save bar's stays here, beside the busy state
// of its form.
import { esc, icon, clone } from '../format.js';
import { uiState, defaultSort } from '../state.js';
import { allViews, currentView, viewDirty } from '../saved-views.js';
import { fieldOf, newDraft, parseAmount } from '../filters.js';
import { api } from '../api.js';
import { render, toast, guard, busyWhile, togglePop, showPop } from '../cycle.js';

export function saveBar() {
  if (!viewDirty()) return '';
  const cv = currentView();
  const pop = uiState.pop && uiState.pop.type === 'save' ? `<div class="pop wide">${saveViewForm()}</div>` : '';
  return (
    `<div class="savebar"><span class="dot"></span>` +
    (cv ? `Vue « ${esc(cv.name)} » modifiée` : 'Vue non enregistrée') +
    `<span class="anchor"><button type="button" id="saveView" class="btn btn-ghost btn-sm">${icon('star')}Enregistrer comme vue</button>${pop}</span>` +
    (cv && !cv.builtin ? `<button type="button" id="updateView" class="btn btn-quiet btn-sm">Mettre à jour la vue</button>` : '') +
    `<button type="button" id="resetView" class="btn btn-quiet btn-sm">Réinitialiser</button></div>`
  );
}

// The new-view form, busy from its submission until the answer is drawn: each submission makes a
// view of its own, so a second one meanwhile would store (and share) the view twice.
const saveForm = { busy: false };

function saveViewForm() {
  const n = uiState.filters.length;
  return (
    `<form id="saveForm" class="fedit"${saveForm.busy ? ' aria-busy="true"' : ''}><h4>${icon('star')}Nouvelle vue</h4>` +
    `<input id="viewName" type="text" placeholder="Nom de la vue, ex. Cartes à vérifier" aria-label="Nom de la vue" maxlength="40" required>` +
    `<p style="margin:0;font-size:12px;color:var(--muted)">${n} filtre${n > 1 ? 's' : ''} et le tri en cours. La vue reste disponible pour les prochains relevés et les autres postes.</p>` +
    `<div class="acts"><button type="button" id="saveCancel" class="btn btn-quiet btn-sm">Annuler</button>` +
    `<button type="submit" class="btn btn-primary btn-sm">Enregistrer</button></div></form>`
  );
}

// ---- actions ---------------------------------------------------------------------------------

/** Loads a view's filters and sort; the search and the selection stay. */
export function applyView(id) {
  const v = allViews().find((x) => x.id === id);
  if (!v) return;
  uiState.activeView = id;
  uiState.filters = clone(v.filters);
  uiState.sort = v.sort ? clone(v.sort) : defaultSort();
  uiState.pop = null;
  uiState.fresh = true;
  uiState.tab = 'ops';
  render();
}

const valueOf = (sel) => {
  const el = document.querySelector(sel);
  return el ? el.value : '';
};

export function applyFilterDraft() {
  const pop = uiState.pop;
  if (!pop || pop.type !== 'edit') return;
  const d = clone(pop.draft);
  const field = fieldOf(d.f);
  if (d.f === 'amount') {
    d.op = valueOf('#fOp');
    const v = parseAmount(valueOf('#fVal'));
    if (v == null) return toast('Indiquez un montant.', true);
    d.v = v;
  } else if (d.f === 'date') {
    d.from = valueOf('#fFrom');
    d.to = valueOf('#fTo');
    if (!d.from && !d.to) return toast('Indiquez au moins une date.', true);
  } else if (d.f === 'text') {
    d.v = valueOf('#fText').trim();
    if (!d.v) return toast('Indiquez un texte.', true);
  } else if (field.multi && (!Array.isArray(d.v) || !d.v.length)) {
    return toast('Cochez au moins une valeur.', true);
  }
  const filters = uiState.filters.slice();
  if (pop.index == null) filters.push(d);
  else filters[pop.index] = d;
  uiState.filters = filters;
  uiState.pop = null;
  uiState.fresh = true;
  render();
}

function editFilter(p) {
  const f = uiState.filters[p];
  uiState.pop = { type: 'edit', index: p, field: f.f, draft: clone(f) };
  render();
}

function removeFilter(p) {
  uiState.filters = uiState.filters.filter((_, i) => i !== p);
  uiState.pop = null;
  uiState.fresh = true;
  render();
}

async function deleteView(id) {
  const v = allViews().find((x) => x.id === id && !x.builtin);
  const views = await guard(api.deleteView(id));
  if (!views) return;
  uiState.views = views;
  toast(`Vue « ${v ? v.name : ''} » supprimée.`);
  if (uiState.activeView === id) applyView('v-all');
  else render();
}

// Views travel between workstations by their ids: after the time, a random part keeps apart two
// views saved within the same millisecond on two workstations.
function newViewId() {
  const alphabet = '0123456789abcdefghjkmnpqrstvwxyz';
  const random = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => alphabet[b & 31]).join('');
  return `v-u${Date.now()}-${random}`;
}

async function saveNewView(name) {
  const view = { id: newViewId(), name, filters: clone(uiState.filters), sort: clone(uiState.sort), updatedAt: '', deleted: false };
  const views = await guard(api.saveView(view));
  if (!views) return;
  uiState.views = views;
  uiState.activeView = view.id;
  uiState.pop = null;
  toast(`Vue « ${name} » enregistrée.`);
  render();
}

async function updateView() {
  // The stored record, so that its other fields go back unchanged.
  const stored = Array.isArray(uiState.views) ? uiState.views.find((v) => v && v.id === uiState.activeView) : null;
  if (!stored) return;
  const views = await guard(api.saveView({ ...stored, filters: clone(uiState.filters), sort: clone(uiState.sort) }));
  if (!views) return;
  uiState.views = views;
  toast(`Vue « ${stored.name} » mise à jour.`);
  render();
}

// A field added from the fields' menu; one already filtered opens its filter rather than adding a
// second one.
function addFilter(key) {
  const p = uiState.filters.findIndex((f) => f.f === key);
  if (p >= 0) {
    editFilter(p);
  } else {
    uiState.pop = { type: 'edit', index: null, field: key, draft: newDraft(key, uiState.session && uiState.session.period) };
    render();
  }
}

function openSaveForm() {
  togglePop('save');
  const name = document.getElementById('viewName');
  if (name) name.focus();
}

// The controls' clicks, the first that matches taking it: what the click hits, whether it goes no
// further, and what it does with the element hit.
const clickActions = [
  ['[data-delview]', true, (el) => deleteView(el.dataset.delview)],
  ['[data-view]', false, (el) => applyView(el.dataset.view)],
  ['[data-rmf]', true, (el) => removeFilter(Number(el.dataset.rmf))],
  ['[data-editf]', true, (el) => editFilter(Number(el.dataset.editf))],
  ['#addFilter', true, () => togglePop('fields')],
  ['[data-addf]', true, (el) => addFilter(el.dataset.addf)],
  ['#fBack', true, () => showPop({ type: 'fields' })],
  ['#fDel', true, () => removeFilter(uiState.pop.index)],
  ['#fApply', true, () => applyFilterDraft()],
  ['#saveView', true, () => openSaveForm()],
  ['#saveCancel', true, () => showPop(null)],
  ['#updateView', false, () => updateView()],
  ['#resetView', false, () => applyView(uiState.activeView && currentView() ? uiState.activeView : 'v-all')],
];

/** Handles a click of the view and filter controls; true when it was one of theirs. */
export function handleViewsClick(e) {
  for (const [selector, stops, act] of clickActions) {
    const el = e.target.closest(selector);
    if (!el) continue;
    if (stops) e.stopPropagation();
    act(el);
    return true;
  }
  return false;
}

/** A ticked or unticked option of the editor changes the draft, without a redraw. */
export function handleViewsChange(e) {
  const t = e.target;
  if (t.name !== 'fopt' || !uiState.pop || uiState.pop.type !== 'edit') return;
  const field = fieldOf(uiState.pop.field);
  if (field.multi) {
    uiState.pop.draft.v = [...t.closest('.opts').querySelectorAll('input[name="fopt"]')].filter((i) => i.checked).map((i) => i.value);
  } else {
    uiState.pop.draft.v = t.value;
  }
}

export function handleViewsKey(e) {
  if (e.key !== 'Enter') return;
  const form = e.target.closest && e.target.closest('.fedit');
  if (!form || form.id === 'saveForm') return;
  e.preventDefault();
  applyFilterDraft();
}

export function handleViewsSubmit(e) {
  if (e.target.id !== 'saveForm') return;
  e.preventDefault();
  const name = valueOf('#viewName').trim();
  if (name) busyWhile(saveForm, () => document.getElementById('saveForm'), () => saveNewView(name.slice(0, 40)));
}
