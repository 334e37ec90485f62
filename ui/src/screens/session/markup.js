// The session page's markup: pure builders that turn the page's state into HTML (the head, the
// KPI row, the tabs, the table's rows, heads and feet, the empty states), touching no element.
import { esc, icon, money, dateText, dayMonth, weekday, dayOffset, kindLabels } from '../../format.js';
import { uiState, invoicesById, resultsByOp, prevStatuses, currentSettings } from '../../state.js';
import { statusChip } from '../../status.js';

/** The circumference of the KPI ring, its stroke's dash length. */
export const RING = 2 * Math.PI * 27;

// ---- markup of the fixed parts -----------------------------------------------------------

/** The page's head; `exportBusy` while a workbook is being saved. */
export function sessionHead(session, exportBusy = false) {
  const p = session.period;
  return (
    `<header class="head"><div class="head-txt">` +
    `<div class="eyebrow">${esc(session.bank)} · Rapprochement</div>` +
    `<h1 class="display">${esc(session.title)}</h1>` +
    `<div class="head-meta">` +
    (session.sample ? `<span class="meta-chip sample">Exemple fictif</span>` : '') +
    `<span class="meta-chip">${icon('cal')}<b>${p ? esc(dateText(p.from) + ' → ' + dateText(p.to)) : 'Période inconnue'}</b></span>` +
    `<span class="meta-chip">${icon('bank')}<b title="${esc(session.statementName)}">${esc(session.statementName)}</b></span>` +
    `<span class="meta-chip">${icon('file')}<b title="${esc(session.invoicesName)}">${esc(session.invoicesName)}</b></span>` +
    `</div></div>` +
    `<div class="head-actions">` +
    `<button type="button" id="exportBtn" class="btn btn-ghost"${exportBusy ? ' aria-busy="true"' : ''}>${icon('download')}Exporter Excel</button>` +
    `<button type="button" id="importBtn" class="btn btn-primary">${icon('plus')}Nouveau rapprochement</button>` +
    `</div></header>`
  );
}

/** True when the operations tab shows exactly the KPI preset of that status. */
export function kpiPressed(status) {
  const f = uiState.filters;
  return uiState.tab === 'ops' && f.length === 2 && f.some((x) => x.f === 'status' && Array.isArray(x.v) && x.v.length === 1 && x.v[0] === status);
}

// The KPI row is drawn once; its figures are written into it (see kpiFigures), so that a decision
// changes a few texts instead of the whole row, which without a GPU would lay out and repaint the
// four cards and restart the ring.
export function kpiRow() {
  const pressed = (st) => `aria-pressed="${kpiPressed(st)}"`;
  return (
    `<section class="kpis" aria-label="Synthèse">` +
    `<button type="button" class="kpi rate" data-st="ok" ${pressed('ok')}>` +
    `<svg class="ring" viewBox="0 0 64 64"><circle class="bg" cx="32" cy="32" r="27"/>` +
    `<circle id="ringFg" class="fg" cx="32" cy="32" r="27" stroke-dasharray="${RING}" stroke-dashoffset="${RING}"/></svg>` +
    `<div><div class="k-top">Débits justifiés</div><div id="kRate" class="k-val">0 %</div>` +
    `<div class="k-sub"><b data-k="justified"></b> sur <span data-k="debits"></span></div></div></button>` +
    `<button type="button" class="kpi" data-st="warn" ${pressed('warn')}>` +
    `<div class="k-top"><span class="k-ic t-warn">${icon('alert')}</span>À vérifier</div>` +
    `<div class="k-val" data-k="warn"></div><div class="k-sub"><b data-k="warnAmount"></b> à contrôler</div></button>` +
    `<button type="button" class="kpi" data-st="bad" ${pressed('bad')}>` +
    `<div class="k-top"><span class="k-ic t-bad">${icon('x')}</span>Sans facture</div>` +
    `<div id="kBad" class="k-val">0,00 €</div><div class="k-sub"><b data-k="bad"></b> <span data-k="badText"></span></div></button>` +
    `<button type="button" class="kpi" data-tab="unpaid" aria-pressed="${uiState.tab === 'unpaid'}">` +
    `<div class="k-top"><span class="k-ic t-none">${icon('file')}</span>Factures sans paiement</div>` +
    `<div class="k-val" data-k="unpaid"></div><div class="k-sub"><b data-k="unpaidAmount"></b> non retrouvés au relevé</div></button>` +
    `</section>`
  );
}

/** The texts of the KPI row's figures, by their data-k name (the two counted-up ones aside). */
export function kpiFigures(c) {
  return {
    justified: String(c.ok + c.none),
    debits: String(c.debits),
    warn: String(c.warn),
    warnAmount: money(c.warnAmount),
    bad: String(c.bad),
    badText: `débit${c.bad > 1 ? 's' : ''} à justifier`,
    unpaid: String(c.unpaid),
    unpaidAmount: money(c.unpaidAmount),
  };
}


export function tabsBar() {
  const tab = (id, label, n) =>
    `<button type="button" class="ptab" role="tab" data-tab="${id}" aria-selected="${uiState.tab === id}">${label} <span class="count">${esc(n)}</span></button>`;
  return (
    `<div class="panel-tabs" role="tablist">` +
    tab('ops', 'Opérations du relevé', uiState.session.operations.length) +
    tab('unpaid', 'Factures sans paiement', uiState.rec.counts.unpaid) +
    `</div>`
  );
}

export const searchBox = (placeholder) =>
  `<div class="search">${icon('search')}<input id="search" type="search" placeholder="${placeholder}" aria-label="Rechercher" value="${esc(uiState.search)}"></div>`;

export function windowAnchor() {
  const s = currentSettings();
  const text = 'Fenêtre ' + (s.before === 0 ? 'J' : dayOffset(-s.before)) + ' → ' + dayOffset(s.after);
  const pop = uiState.pop && uiState.pop.type === 'window' ? `<div class="pop wide right">${windowPopover()}</div>` : '';
  return `<span class="anchor"><button type="button" id="winBtn" class="tbtn">${icon('cal')}${esc(text)}</button>${pop}</span>`;
}

export function windowPopover() {
  const { before, after } = currentSettings();
  let cells = '';
  let labels = '';
  for (let d = -5; d <= 10; d++) {
    const cls = 'd' + (d >= -before && d <= after ? ' in' : '') + (d === 0 ? ' zero' : '');
    cells += `<div class="${cls}" title="${dayOffset(d)}"></div>`;
    labels += `<span>${d === 0 ? 'J' : d === -5 ? '-5' : d === 5 ? '+5' : d === 10 ? '+10' : ''}</span>`;
  }
  const stepper = (name, field, value, less, more) =>
    `<div class="stepper">${name}<span class="sb">` +
    `<button type="button" data-step="${field}" data-d="-1" aria-label="${less}">−</button>` +
    `<output>${esc(value)} j</output>` +
    `<button type="button" data-step="${field}" data-d="1" aria-label="${more}">+</button></span></div>`;
  return (
    `<div class="eyebrow" style="margin-bottom:10px">Débit accepté par rapport à la facture</div>` +
    `<div class="timeline">${cells}</div><div class="tl-labels">${labels}</div>` +
    `<div class="steppers">` +
    stepper('Avant', 'before', before, 'Moins de jours avant', 'Plus de jours avant') +
    stepper('Après', 'after', after, 'Moins de jours après', 'Plus de jours après') +
    `</div>`
  );
}

/** A hidden sample of the session page's kinds of text, drawn into the work area while the back
 * end opens a session: the first layout of a page with text of a font, weight and size not yet used
 * has to find and load that font, about 5 ms for each of the page's twenty kinds of text, which would
 * otherwise fall on the opening of the session. Its texts hold, beside letters and digits, the
 * characters of the page's amounts and labels (the narrow no-break space and the euro sign of an
 * amount, accents, typographic marks): the first use of each in a kind of text has the fonts looked
 * through for it again, which costs the opening about as much. The page, when it is drawn,
 * replaces the sample. */
export function sessionSample() {
  const A = 'aÉé’…·—%';
  const N = `${money(-1234.56)} ${dayMonth('2025-03-12')}`;
  return (
    `<div class="session-sample" aria-hidden="true">` +
    `<header class="head"><div class="eyebrow">${A}</div><h1 class="display">${A}</h1><span class="meta-chip"><b>${A}</b></span><span class="btn">${A}</span></header>` +
    `<div class="kpi"><div class="k-top">${A}</div><div class="k-val">${N}</div><div class="k-sub"><b>${N}</b> ${A}</div></div>` +
    `<div class="panel"><span class="ptab">${A} <span class="count">${N}</span></span><span class="view">${A} <span class="vc">${N}</span></span>` +
    `<span class="fchip"><span class="k">${A}</span><span class="v">${A}</span></span><span class="search"><input tabindex="-1"></span><span class="tbtn">${A}</span>` +
    `<table class="grid"><thead><tr><th>${A}</th></tr></thead><tbody><tr>` +
    `<td class="c-date"><b>${N}</b> ${A}</td><td class="c-op"><div class="t">${A}</div><div class="s"><span class="kind">${A}</span>${A}</div></td>` +
    `<td class="c-amt">${N}</td><td class="c-inv"><span class="none">${A}</span></td><td class="c-gap"><span class="gap out">${A}</span></td>` +
    `<td class="c-st"><span class="status">${icon('check')}${A}<small>${A}</small></span></td></tr></tbody></table>` +
    `<div class="table-foot"><span><b>${N}</b> ${A} <kbd>${A}</kbd></span></div></div></div>`
  );
}

// ---- table cells ---------------------------------------------------------------------------

export function opCell(op, col, credit) {
  const raw = op.raw && op.raw[col.index] != null ? String(op.raw[col.index]) : '';
  switch (col.role) {
    case 'date':
      return `<td class="c-date"><b>${esc(dayMonth(op.date))}</b> ${esc(weekday(op.date))}</td>`;
    case 'label':
      return (
        `<td class="c-op"><div class="t" title="${esc(op.label)}">${esc(raw || op.label)}</div>` +
        `<div class="s"><span class="kind">${esc(kindLabels[op.kind] || op.kind)}</span>ligne ${esc(op.row)}</div></td>`
      );
    case 'debit':
      return `<td class="c-amt">${op.debit != null ? esc(money(op.debit)) : ''}</td>`;
    case 'credit':
      return `<td class="c-amt credit">${op.credit != null ? esc(money(op.credit)) : ''}</td>`;
    case 'amount':
      return `<td class="${credit ? 'c-amt credit' : 'c-amt'}">${esc(raw)}</td>`;
    default:
      return `<td class="c-raw" title="${esc(raw)}">${esc(raw)}</td>`;
  }
}

export function invoiceCell(result) {
  if (!result) return `<span class="none">Encaissement</span>`;
  if (!result.pairs.length) return `<span class="none">${result.status === 'none' ? 'Non attendue' : 'Aucune'}</span>`;
  const invs = result.pairs.map((p) => invoicesById.get(p.invoiceId)).filter(Boolean);
  if (!invs.length) return `<span class="none">Aucune</span>`;
  if (result.pairs.length > 1) {
    const nums = invs.map((i) => i.num || dayMonth(i.date)).join(', ');
    return `<div class="t">${esc(invs[0].supplier)}</div><div class="s">${result.pairs.length} factures · ${esc(nums)}</div>`;
  }
  const i = invs[0];
  return `<div class="t">${esc(i.supplier)}</div><div class="s">${esc(i.num || 'sans n°')} · ${esc(dateText(i.date))}</div>`;
}

export function opRow(op, pos, cols, fresh) {
  const r = resultsByOp.get(op.id);
  let cls = r ? r.status : 'credit';
  if (uiState.selected && uiState.selected.id === op.id) cls += ' selected';
  if (r && prevStatuses.size && prevStatuses.has(op.id) && prevStatuses.get(op.id) !== r.status) cls += ' flash';
  if (fresh) cls += ' enter';
  const style = fresh ? ` style="animation-delay:${Math.min(pos * 16, 420)}ms"` : '';
  let cells = '';
  for (const col of cols) cells += opCell(op, col, !r);
  const p = r && r.pairs[0];
  return (
    `<tr data-id="${esc(op.id)}" class="${cls}"${style}>${cells}` +
    `<td class="c-inv">${invoiceCell(r)}</td>` +
    `<td class="c-gap">${p ? `<span class="gap ${p.inWindow ? 'in' : 'out'}">${esc(dayOffset(p.delta))}</span>` : ''}</td>` +
    `<td class="c-st">${r ? statusChip(r) : ''}</td></tr>`
  );
}

export function unpaidRow(inv, pos, fresh) {
  let cls = 'bad';
  if (uiState.selected && uiState.selected.id === inv.id) cls += ' selected';
  if (fresh) cls += ' enter';
  const style = fresh ? ` style="animation-delay:${pos * 30}ms"` : '';
  return (
    `<tr data-id="${esc(inv.id)}" class="${cls}"${style}>` +
    `<td class="c-date"><b>${esc(dayMonth(inv.date))}</b> ${esc(String(inv.date || '').slice(0, 4))}</td>` +
    `<td class="c-op"><div class="t">${esc(inv.supplier)}</div><div class="s"><span class="kind">Facture</span>${esc(inv.num || 'sans n°')}</div></td>` +
    `<td class="c-amt">${esc(money(inv.amount))}</td>` +
    `<td class="c-inv"><span class="none">${esc(inv.num)}</span></td>` +
    `<td class="c-gap"><span class="none">${esc(inv.row)}</span></td>` +
    `<td class="c-st"><span class="status t-bad">${icon('x')}Sans paiement</span></td></tr>`
  );
}

export const sortMark = (key) => (uiState.sort.key === key ? (uiState.sort.dir > 0 ? ' ↑' : ' ↓') : '');

export function opsHead(cols) {
  let h = '';
  for (const c of cols) {
    const r = c.role === 'debit' || c.role === 'credit' || c.role === 'amount' ? ' class="r"' : '';
    h += `<th data-sort="c${c.index}" title="Colonne du relevé d'origine"${r}>${esc(c.name)}${sortMark('c' + c.index)}</th>`;
  }
  return `<tr>${h}<th class="added">Facture</th><th class="added">Écart</th><th class="added" data-sort="status">Statut${sortMark('status')}</th></tr>`;
}

export const UNPAID_HEAD = '<tr><th>Date</th><th>Fournisseur</th><th class="r">Montant TTC</th><th>N°</th><th>Ligne</th><th>Statut</th></tr>';


export function opsFoot(list) {
  let sum = 0;
  for (const op of list) if (op.debit != null) sum += op.debit;
  const n = list.length;
  const s = n > 1 ? 's' : '';
  return (
    `<span><b>${n}</b> ligne${s} affichée${s} sur ${uiState.session.operations.length} · <b>${esc(money(sum))}</b> de débits</span>` +
    `<span><kbd>↑</kbd><kbd>↓</kbd> parcourir · <kbd>Entrée</kbd> détail · <kbd>N</kbd> pas de facture · <kbd>Échap</kbd> fermer</span>`
  );
}

export function unpaidFoot() {
  const c = uiState.rec.counts;
  return (
    `<span>${esc(c.unpaid)} factures sans paiement · <b>${esc(money(c.unpaidAmount))}</b></span>` +
    `<span><kbd>↑</kbd><kbd>↓</kbd> parcourir · <kbd>Échap</kbd> fermer</span>`
  );
}

export const OPS_EMPTY =
  `<div class="empty"><div class="ill">${icon('filter')}</div><h3>Aucune opération</h3>` +
  `<p>Aucune ligne ne correspond à ces filtres.</p>` +
  `<button type="button" id="emptyReset" class="btn btn-ghost btn-sm">Revenir à tous les débits</button></div>`;
export const UNPAID_EMPTY =
  `<div class="empty"><div class="ill">${icon('check')}</div><h3>Tout est payé</h3><p>Chaque facture a son débit dans le relevé.</p></div>`;

export function skeleton(tab) {
  const tools =
    tab === 'ops'
      ? `<div data-part="views" class="part"></div>` +
        `<div class="tools"><span data-part="chips" class="part"></span>${searchBox('Rechercher')}<span data-part="win" class="part"></span></div>` +
        `<div data-part="savebar" class="part"></div>`
      : `<div class="tools">${searchBox('Rechercher un fournisseur, un n°, un montant')}</div>`;
  return (
    `<div data-part="head" class="part"></div><div data-part="kpis" class="part"></div>` +
    `<section class="panel"><div data-part="tabs" class="part"></div>${tools}` +
    `<div data-part="table" class="part"></div><div class="table-foot" data-part="foot"></div></section>`
  );
}
