// The markup of the operations tab's view and filter controls: the view bar with its counts,
// and the filter chips with the field menu and the filter editor. Pure: it builds markup text
// from the page's state, never touches the DOM.
import { esc, icon } from '../../format.js';
import { uiState } from '../../state.js';
import { allViews } from '../../saved-views.js';
import { viewCount, optionCount } from '../../shown-rows.js';
import { filterFields, fieldOf, filterLabel } from '../../filters.js';
import { statusLook } from '../../status.js';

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
