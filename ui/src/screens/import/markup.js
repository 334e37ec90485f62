// The import dialog's markup: its head with the steps, the two file cards, the column blocks
// with their samples, the settings with the date window, the run's progress and the buttons.
// Pure: it builds markup text from the dialog's state it is given, never touches the DOM.
import { esc, icon, money, dateText, fileSize, dayOffset } from '../../format.js';
import { uiState } from '../../state.js';
import {
  RUN_STEPS, MAP_FIELDS, canContinue, mappingOf, columnOptions, windowDays, toleranceText, rulesInMemory,
} from '../import-model.js';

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

export function head(state) {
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

export function stepBody(state) {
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
    + `<div id="impWin">${windowPicker(s)}</div></div>`
    + '<div class="set-card"><h3>Contrôles</h3><p>Appliqués à ce rapprochement.</p>'
    + '<div class="toggle"><div>Tolérance sur le montant<small>Écart maximal accepté</small></div>'
    + `<span class="tol"><input id="tolIn" type="text" inputmode="decimal" aria-label="Tolérance en euros" value="${esc(toleranceText(s.tolerance))}"> €</span></div>`
    + `<div class="toggle"><div>Règles retenues<small>${rulesInMemory(uiState.rules.length)}</small></div>`
    + `<input id="useRules" type="checkbox" aria-label="Appliquer les règles retenues"${s.useRules ? ' checked' : ''}></div>`
    + '</div></div>';
}

export function windowPicker(settings) {
  const { before, after } = settings;
  const days = windowDays(before, after);
  const cells = days.map(d => `<div class="d${d.in ? ' in' : ''}${d.zero ? ' zero' : ''}" title="${dayOffset(d.offset)}"></div>`).join('');
  const labels = days.map(d => `<span>${d.label}</span>`).join('');
  const stepper = (field, label, value) => `<div class="stepper">${label}<span class="sb">`
    + `<button type="button" data-istep="${field}" data-d="-1">−</button><output>${esc(value)} j</output>`
    + `<button type="button" data-istep="${field}" data-d="1">+</button></span></div>`;
  return `<div class="timeline">${cells}</div><div class="tl-labels">${labels}</div>`
    + `<div class="steppers">${stepper('before', 'Avant', before)}${stepper('after', 'Après', after)}</div>`;
}

export function runBody(ticked) {
  const items = RUN_STEPS.map((text, i) => `<li${i < ticked ? ' class="done"' : ''}><span class="ci">${icon('check')}</span>${text}</li>`);
  return `<div class="run"><div class="pixload" aria-hidden="true">${'<i></i>'.repeat(8)}</div>`
    + `<h3 class="display">Rapprochement en cours</h3><ul id="runList">${items.join('')}</ul></div>`;
}

export function foot(state) {
  const next = `<button type="button" id="impNext" class="btn btn-primary"${canContinue(state) ? '' : ' disabled'}>Continuer${icon('chev')}</button>`;
  const back = '<button type="button" id="impBack" class="btn btn-quiet">Retour</button><span class="spacer"></span>';
  if (state.step === 1) {
    return `<span class="note">${icon('lock')}Lu sur ce poste, rien n'est envoyé.</span><span class="spacer"></span>`
      + `<button type="button" id="impCancel" class="btn btn-quiet">Annuler</button>${next}`;
  }
  if (state.step === 2) return back + next;
  return back + `<button type="button" id="impRun" class="btn btn-primary">${icon('swap')}Lancer le rapprochement</button>`;
}
