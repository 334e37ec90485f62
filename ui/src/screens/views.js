// Views and filter controls of the operations tab: the view bar with its counts, the filter
// chips with the field menu and the filter editor, and the save bar that saves, updates or
// resets a view. The session page draws these parts and hands their events here.
import { esc, icon, clone } from '../format.js';
import { uiState, defaultSort } from '../state.js';
import { allViews, currentView, viewDirty } from '../saved-views.js';
import { viewCount, optionCount } from '../shown-rows.js';
import { filterFields, fieldOf, filterLabel, newDraft, parseAmount } from '../filters.js';
import { statusLook } from '../status.js';
import { api } from '../api.js';
import { render, toast, guard, busyWhile } from '../cycle.js';

const BUILTIN_COUNT = 5;

export function viewBar() {
  let html = '';
  allViews().forEach((v, i) => {
    if (i === BUILTIN_COUNT) html += '<span class="sep"></span>';
    const saved = !v.builtin;
    html +=
      `<button type="button" class="view" data-view="${esc(v.id)}" aria-pressed="${v.id === uiState.activeView}">` +
      (saved ? icon('star', 'star') : '') +
      esc(v.name) +
      `<span class="vc">${viewCount(v)}</span>` +
      (saved ? `<span class="vx" data-delview="${esc(v.id)}" role="button" aria-label="Supprimer la vue ${esc(v.name)}">${icon('x')}</span>` : '') +
      `</button>`;
  });
  return `<div class="views" role="group" aria-label="Vues">${html}</div>`;
}

/** The filter chips, each with its editor when open, then the add-filter anchor. */
export function filterChips() {
  const pop = uiState.pop;
  let html = '';
  uiState.filters.forEach((f, p) => {
    const { label, value } = filterLabel(f);
    const editor = pop && pop.type === 'edit' && pop.index === p ? `<div class="pop wide">${filterForm(pop)}</div>` : '';
    html +=
      `<span class="anchor"><span class="fchip">` +
      `<button type="button" class="lbl" data-editf="${p}"><span class="fk">${esc(label)}</span> <b>${esc(value)}</b></button>` +
      `<button type="button" class="x" data-rmf="${p}" aria-label="Retirer le filtre ${esc(label)}">${icon('x')}</button>` +
      `</span>${editor}</span>`;
  });
  let after = '';
  if (pop && pop.type === 'fields') after = `<div class="pop">${fieldMenu()}</div>`;
  else if (pop && pop.type === 'edit' && pop.index == null) after = `<div class="pop wide">${filterForm(pop)}</div>`;
  return html + `<span class="anchor"><button type="button" id="addFilter" class="addf">${icon('filter')}Ajouter un filtre</button>${after}</span>`;
}

function fieldMenu() {
  const used = new Set(uiState.filters.map((f) => f.f));
  const items = filterFields
    .map((f) => `<button type="button" data-addf="${f.key}">${icon(f.icon)}${esc(f.label)}${used.has(f.key) ? '<small>déjà filtré</small>' : ''}</button>`)
    .join('');
  return `<div class="flist">${items}</div>`;
}

function filterForm(pop) {
  const field = fieldOf(pop.field);
  const d = pop.draft;
  let inputs;
  if (field.options) {
    const type = field.multi ? 'checkbox' : 'radio';
    inputs =
      `<div class="opts">` +
      field.options
        .map((o) => {
          const on = field.multi ? Array.isArray(d.v) && d.v.includes(o.value) : d.v === o.value;
          const dot = field.key === 'status' ? `<span class="sd" style="background:${statusLook[o.value].dot}"></span>` : '';
          return `<label><input type="${type}" name="fopt" value="${esc(o.value)}"${on ? ' checked' : ''}>${dot}${esc(o.label)}<small>${optionCount(field, o.value)}</small></label>`;
        })
        .join('') +
      `</div>`;
  } else if (field.key === 'amount') {
    const op = (v, t) => `<option value="${v}"${d.op === v ? ' selected' : ''}>${t}</option>`;
    inputs =
      `<div class="inrow"><select id="fOp" aria-label="Comparaison">${op('>=', '≥')}${op('<=', '≤')}${op('=', '=')}</select>` +
      `<input id="fVal" type="text" inputmode="decimal" placeholder="Montant en €" aria-label="Montant" value="${d.v == null ? '' : esc(String(d.v).replace('.', ','))}"></div>`;
  } else if (field.key === 'date') {
    inputs =
      `<div class="inrow"><input id="fFrom" type="date" aria-label="Du" value="${esc(d.from)}">` +
      `<input id="fTo" type="date" aria-label="Au" value="${esc(d.to)}"></div>`;
  } else {
    inputs = `<input id="fText" type="text" placeholder="ex. google, URSSAF, FA-2026" aria-label="Texte recherché" value="${esc(d.v)}">`;
  }
  const back = pop.index == null
    ? `<button type="button" id="fBack" class="btn btn-quiet btn-sm">Retour</button>`
    : `<button type="button" id="fDel" class="btn btn-quiet btn-sm">Retirer</button>`;
  return (
    `<div class="fedit"><h4>${icon(field.icon)}${esc(field.label)}</h4>${inputs}` +
    `<div class="acts">${back}<button type="button" id="fApply" class="btn btn-primary btn-sm">Appliquer</button></div></div>`
  );
}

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

/** Handles a click of the view and filter controls; true when it was one of theirs. */
export function handleViewsClick(e) {
  const hit = (sel) => e.target.closest(sel);
  let el;
  const stop = () => e.stopPropagation();
  if ((el = hit('[data-delview]'))) {
    stop();
    deleteView(el.dataset.delview);
  } else if ((el = hit('[data-view]'))) {
    applyView(el.dataset.view);
  } else if ((el = hit('[data-rmf]'))) {
    stop();
    removeFilter(Number(el.dataset.rmf));
  } else if ((el = hit('[data-editf]'))) {
    stop();
    editFilter(Number(el.dataset.editf));
  } else if (hit('#addFilter')) {
    stop();
    uiState.pop = uiState.pop && uiState.pop.type === 'fields' ? null : { type: 'fields' };
    render();
  } else if ((el = hit('[data-addf]'))) {
    stop();
    const key = el.dataset.addf;
    // A field already filtered opens its filter rather than adding a second one.
    const p = uiState.filters.findIndex((f) => f.f === key);
    if (p >= 0) {
      editFilter(p);
    } else {
      uiState.pop = { type: 'edit', index: null, field: key, draft: newDraft(key, uiState.session && uiState.session.period) };
      render();
    }
  } else if (hit('#fBack')) {
    stop();
    uiState.pop = { type: 'fields' };
    render();
  } else if (hit('#fDel')) {
    stop();
    removeFilter(uiState.pop.index);
  } else if (hit('#fApply')) {
    stop();
    applyFilterDraft();
  } else if (hit('#saveView')) {
    stop();
    uiState.pop = uiState.pop && uiState.pop.type === 'save' ? null : { type: 'save' };
    render();
    const name = document.getElementById('viewName');
    if (name) name.focus();
  } else if (hit('#saveCancel')) {
    stop();
    uiState.pop = null;
    render();
  } else if (hit('#updateView')) {
    updateView();
  } else if (hit('#resetView')) {
    applyView(uiState.activeView && currentView() ? uiState.activeView : 'v-all');
  } else {
    return false;
  }
  return true;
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
