// Session page: the head, the KPI row and the panel with the operations and unpaid tables.
// It updates #work in place (only the parts whose markup changed, and only the table rows near
// the visible part), so that a keystroke stays cheap on a statement of 10 000 operations.
import { patchChildren } from '../patch.js';
import { esc, icon, money, dateText, dayMonth, weekday, dayOffset, kindLabels, normText } from '../format.js';
import { uiState, invoicesById, resultsByOp, prevStatuses, kpiStart, since, currentSettings, changesSince } from '../state.js';
import { sortedOps, columnModel, statusChip, statusLook, firstInvoice, prepareSearch, amountNeedle, amountMatches } from '../filters.js';
import { api, leavingSession } from '../api.js';
import { render, guard, toast, mark, setText, installRec, busyWhile } from '../cycle.js';
import { dialog } from '../bridge.js';
import { workbookName, WORKBOOK_FILTERS } from './pages-model.js';
import { viewBar, filterChips, saveBar, handleViewsClick, handleViewsChange, handleViewsKey, handleViewsSubmit, applyView } from './views.js';
import { openImport } from './import.js';

const C = 2 * Math.PI * 27; // circumference of the KPI ring
const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

// ---- markup of the fixed parts -----------------------------------------------------------

export function sessionHead(session) {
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
    `<button type="button" id="exportBtn" class="btn btn-ghost"${exporting.busy ? ' aria-busy="true"' : ''}>${icon('download')}Exporter Excel</button>` +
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
    `<circle id="ringFg" class="fg" cx="32" cy="32" r="27" stroke-dasharray="${C}" stroke-dashoffset="${C}"/></svg>` +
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

function fillKpis() {
  const texts = kpiFigures(uiState.rec.counts);
  for (const el of root.querySelectorAll('.kpis [data-k]')) {
    setText(el, texts[el.dataset.k]);
  }
}

function tabsBar() {
  const tab = (id, label, n) =>
    `<button type="button" class="ptab" role="tab" data-tab="${id}" aria-selected="${uiState.tab === id}">${label} <span class="count">${esc(n)}</span></button>`;
  return (
    `<div class="panel-tabs" role="tablist">` +
    tab('ops', 'Opérations du relevé', uiState.session.operations.length) +
    tab('unpaid', 'Factures sans paiement', uiState.rec.counts.unpaid) +
    `</div>`
  );
}

const searchBox = (placeholder) =>
  `<div class="search">${icon('search')}<input id="search" type="search" placeholder="${placeholder}" aria-label="Rechercher" value="${esc(uiState.search)}"></div>`;

function windowAnchor() {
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

function opCell(op, col, credit) {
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

function opRow(op, pos, cols, fresh) {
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

function unpaidRow(inv, pos, fresh) {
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

const sortMark = (key) => (uiState.sort.key === key ? (uiState.sort.dir > 0 ? ' ↑' : ' ↓') : '');

function opsHead(cols) {
  let h = '';
  for (const c of cols) {
    const r = c.role === 'debit' || c.role === 'credit' || c.role === 'amount' ? ' class="r"' : '';
    h += `<th data-sort="c${c.index}" title="Colonne du relevé d'origine"${r}>${esc(c.name)}${sortMark('c' + c.index)}</th>`;
  }
  return `<tr>${h}<th class="added">Facture</th><th class="added">Écart</th><th class="added" data-sort="status">Statut${sortMark('status')}</th></tr>`;
}

const UNPAID_HEAD = '<tr><th>Date</th><th>Fournisseur</th><th class="r">Montant TTC</th><th>N°</th><th>Ligne</th><th>Statut</th></tr>';

/** The invoices of the result's unpaid list that the search keeps, in that order. */
export function unpaidList() {
  const needle = normText(uiState.search);
  const compact = amountNeedle(uiState.search);
  const out = [];
  for (const id of uiState.rec.unpaid) {
    const inv = invoicesById.get(id);
    if (!inv) continue;
    if (needle && !(inv.supplier_norm.includes(needle) || normText(inv.num).includes(needle) || amountMatches(inv.amount, compact))) continue;
    out.push(inv);
  }
  return out;
}

function opsFoot(list) {
  let sum = 0;
  for (const op of list) if (op.debit != null) sum += op.debit;
  const n = list.length;
  const s = n > 1 ? 's' : '';
  return (
    `<span><b>${n}</b> ligne${s} affichée${s} sur ${uiState.session.operations.length} · <b>${esc(money(sum))}</b> de débits</span>` +
    `<span><kbd>↑</kbd><kbd>↓</kbd> parcourir · <kbd>Entrée</kbd> détail · <kbd>N</kbd> pas de facture · <kbd>Échap</kbd> fermer</span>`
  );
}

function unpaidFoot() {
  const c = uiState.rec.counts;
  return (
    `<span>${esc(c.unpaid)} factures sans paiement · <b>${esc(money(c.unpaidAmount))}</b></span>` +
    `<span><kbd>↑</kbd><kbd>↓</kbd> parcourir · <kbd>Échap</kbd> fermer</span>`
  );
}

const OPS_EMPTY =
  `<div class="empty"><div class="ill">${icon('filter')}</div><h3>Aucune opération</h3>` +
  `<p>Aucune ligne ne correspond à ces filtres.</p>` +
  `<button type="button" id="emptyReset" class="btn btn-ghost btn-sm">Revenir à tous les débits</button></div>`;
const UNPAID_EMPTY =
  `<div class="empty"><div class="ill">${icon('check')}</div><h3>Tout est payé</h3><p>Chaque facture a son débit dans le relevé.</p></div>`;

// ---- the windowed table ----------------------------------------------------------------------
// Only the rows near the visible part of the table are in the DOM; two spacer rows stand for the
// others, so the scroll bar and positions are those of the whole list. A hidden sizer row holds
// the widest cell of every column, so that column widths do not change while scrolling.

const OVERSCAN = 6;
const table = {
  wrap: null, // .table-wrap
  body: null, // tbody
  list: [], // records shown, in display order
  from: 0, // rendered rows [from, to)
  to: 0,
  rowH: 58, // height of a row, measured once per table
  measured: false,
  toTop: false, // the scroll goes back to the top at the next frame
  view: { first: 0, count: 20 }, // the rows in sight, as last read from the layout
  rowHtml: null, // (record, position, fresh) => markup
  cols: 0,
};

/** The ids of the shown table's rows in display order (the keyboard walks this list). */
export const shownRowIds = () => table.list.map((x) => x.id);

// Where the rows in sight are. Read only from scroll events and animation frames, where the
// layout is computed anyway, so that a redraw never forces one of its own.
function readView() {
  if (!table.body || !table.body.isConnected) return;
  const wr = table.wrap.getBoundingClientRect();
  const work = table.wrap.closest('.work');
  const top = Math.max(wr.top, work ? work.getBoundingClientRect().top : 0);
  const bottom = Math.min(wr.bottom, window.innerHeight || wr.bottom);
  const bodyTop = table.body.getBoundingClientRect().top;
  table.view = { first: Math.floor((top - bodyTop) / table.rowH), count: Math.ceil(Math.max(bottom - top, 0) / table.rowH) + 1 };
}

function wantedRange(center) {
  const n = table.list.length;
  if (!n) return [0, 0];
  let { first, count } = table.view;
  if (center != null) {
    first = center - 10;
    count = 20;
  }
  // A list that got shorter than the scroll position is shown by its end, where the browser
  // clamps the scroll.
  first = Math.max(0, Math.min(first, n - count));
  return [Math.max(0, first - OVERSCAN), Math.min(n, first + count + OVERSCAN)];
}

// Whole pixels, so that the rows after a spacer stand where whole-pixel scrolling can reach.
const spacer = (h, cls) => (h > 0 ? `<tr class="vpad ${cls}" aria-hidden="true"><td colspan="${table.cols}" style="height:${Math.round(h)}px"></td></tr>` : '');

function rowsHtml(from, to, fresh) {
  let html = '';
  for (let i = from; i < to; i++) html += table.rowHtml(table.list[i], i, fresh);
  return html;
}

// Draws rows [from, to) between their spacers: anew, or in place over the same rows.
function drawRows(from, to, fresh, inPlace = false) {
  table.from = from;
  table.to = to;
  const html = spacer(from * table.rowH, 'top') + rowsHtml(from, to, fresh) + spacer((table.list.length - to) * table.rowH, 'bottom');
  if (!inPlace) {
    table.body.innerHTML = html;
    return;
  }
  // A row flashing its new status is brought up to date in place like any other, its nodes kept;
  // a flash still under way from the decision before starts again.
  patchChildren(table.body, html);
  for (const row of table.body.querySelectorAll('tr.flash')) {
    for (const flash of row.getAnimations({ subtree: true })) flash.currentTime = 0;
  }
}

function measureRows() {
  const rows = table.body.querySelectorAll('tr[data-id]');
  if (rows.length < 2) return;
  const h = (rows[rows.length - 1].getBoundingClientRect().bottom - rows[0].getBoundingClientRect().top) / rows.length;
  table.measured = true;
  if (h > 8 && Math.abs(h - table.rowH) > 0.5) {
    table.rowH = h;
    const top = table.body.querySelector('tr.vpad.top td');
    const bottom = table.body.querySelector('tr.vpad.bottom td');
    if (top) top.style.height = `${Math.round(table.from * h)}px`;
    if (bottom) bottom.style.height = `${Math.round((table.list.length - table.to) * h)}px`;
  }
}

// On scroll, rows entering the range are added and rows leaving it removed; the rows that stay
// keep their elements (and any animation they are playing).
function followScroll(center) {
  if (!table.body || !table.body.isConnected) return;
  const [from, to] = wantedRange(center);
  if (from === table.from && to === table.to) return;
  if (from >= table.to || to <= table.from) {
    drawRows(from, to, false);
    return;
  }
  const rows = table.body.querySelectorAll('tr[data-id]');
  // The spacers size the rows they stand for with one average height, though rows differ (one
  // line of invoice text or two): the first row that stays is held where it was, so that the rows
  // in sight never move when others come or go around them.
  const anchor = rows[Math.max(from, table.from) - table.from];
  const anchorTop = anchor.getBoundingClientRect().top;
  for (let i = table.from; i < from; i++) rows[i - table.from].remove();
  for (let i = to; i < table.to; i++) rows[i - table.from].remove();
  const top = table.body.querySelector('tr.vpad.top');
  const bottom = table.body.querySelector('tr.vpad.bottom');
  if (top) top.remove();
  if (bottom) bottom.remove();
  if (from < table.from) table.body.insertAdjacentHTML('afterbegin', rowsHtml(from, table.from, false));
  if (to > table.to) table.body.insertAdjacentHTML('beforeend', rowsHtml(table.to, to, false));
  table.from = from;
  table.to = to;
  table.body.insertAdjacentHTML('afterbegin', spacer(from * table.rowH, 'top'));
  table.body.insertAdjacentHTML('beforeend', spacer((table.list.length - to) * table.rowH, 'bottom'));
  const moved = anchor.getBoundingClientRect().top - anchorTop;
  if (moved) table.wrap.scrollTop += moved;
}

let frameQueued = false;
// After a redraw or a scroll, on the next frame: measure the rows once, read what is in sight and
// draw the rows that came into it.
function onScroll() {
  if (frameQueued) return;
  frameQueued = true;
  requestAnimationFrame(() => {
    frameQueued = false;
    if (!table.body || !table.body.isConnected) return;
    if (table.toTop) {
      table.toTop = false;
      table.wrap.scrollTop = 0;
    }
    if (!table.measured) measureRows();
    readView();
    followScroll();
  });
}

/** Brings a row of the shown table into view, whole, scrolling only as far as needed: first the
 * table within its panel (below its sticky head), then the work area. */
export function revealRow(id) {
  const i = table.list.findIndex((x) => x.id === id);
  if (i < 0 || !table.body) return;
  if (i < table.from || i >= table.to) followScroll(i);
  const tr = table.body.querySelector(`tr[data-id="${CSS.escape(id)}"]`);
  if (!tr) return;
  for (const [box, top, bottom] of rowBands()) bringInto(box, tr, top, bottom);
}

// Whether the drawn row `id` shows whole.
function rowShowsWhole(id) {
  const tr = table.body?.isConnected && table.body.querySelector(`tr[data-id="${CSS.escape(id)}"]`);
  if (!tr) return false;
  const r = tr.getBoundingClientRect();
  return rowBands().every(([, top, bottom]) => r.top >= top && r.bottom <= bottom);
}

// Each box a row scrolls in, with the heights of the window between which the row shows in it:
// the table's box below its sticky head, and the work area.
function rowBands() {
  const wrap = table.wrap;
  const w = wrap.getBoundingClientRect();
  const th = wrap.querySelector('thead th');
  const bands = [[wrap, th ? th.getBoundingClientRect().bottom : w.top + wrap.clientTop, w.top + wrap.clientTop + wrap.clientHeight]];
  const work = wrap.closest('.work');
  if (work) {
    const r = work.getBoundingClientRect();
    bands.push([work, r.top, r.top + work.clientHeight]);
  }
  return bands;
}

// Scrolls `box` by the least amount that shows `el` whole between the heights `top` and
// `bottom` of the window; an element taller than that space shows its top.
function bringInto(box, el, top, bottom) {
  const r = el.getBoundingClientRect();
  // Rows stand at fractions of a pixel, the scroll moves by whole ones.
  if (r.bottom > bottom) box.scrollTop += Math.ceil(Math.min(r.bottom - bottom, r.top - top));
  else if (r.top < top) box.scrollTop -= Math.ceil(top - r.top);
}

// The widest cell of every column, by text length, as one invisible row: the statement's own
// columns once per session, the added ones once per result (by the texts they show, without
// building every cell's markup).
const longest = (list, len) => {
  let best = list[0];
  let bestLen = -Infinity;
  for (const x of list) {
    const l = len(x);
    if (l > bestLen) {
      best = x;
      bestLen = l;
    }
  }
  return best;
};
let sizerCache = { session: null, own: '', rec: null, added: '', inv: null, st: null, unpaid: null, unpaidHtml: '' };

// The longest of the shown result's results by a measure, kept through changes: the results are
// grouped by their measure, so that a decision moves the few it replaced from group to group
// instead of measuring a hundred thousand again.
function longestResult(measure) {
  let from = null;
  const groups = new Map(); // measure → Set of results
  const move = (r, add) => {
    const m = measure(r);
    let g = groups.get(m);
    if (!g) groups.set(m, (g = new Set()));
    if (add) g.add(r);
    else g.delete(r);
  };
  return () => {
    const rec = uiState.rec;
    if (from !== rec) {
      const changed = changesSince(from);
      if (changed) {
        for (const { was, now } of changed) {
          move(was, false);
          move(now, true);
        }
      } else {
        groups.clear();
        for (const r of rec.results) move(r, true);
      }
      from = rec;
    }
    let top = -Infinity;
    for (const [m, g] of groups) if (g.size && m > top) top = m;
    return top === -Infinity ? null : groups.get(top).values().next().value;
  };
}

function sizerRow(kind) {
  const c = sizerCache;
  const session = uiState.session;
  if (c.session !== session) Object.assign(c, { session, own: null, rec: null, added: '', inv: null, st: null, unpaid: null });
  if (kind === 'unpaid') {
    if (c.unpaid !== uiState.rec.unpaid) {
      const invs = uiState.rec.unpaid.map((id) => invoicesById.get(id)).filter(Boolean);
      c.unpaid = uiState.rec.unpaid;
      c.unpaidHtml = '';
      if (invs.length) {
        const sup = longest(invs, (i) => i.supplier.length);
        const num = longest(invs, (i) => String(i.num).length);
        const big = longest(invs, (i) => i.amount);
        const cells = unpaidRow({ ...sup, num: num.num, amount: big.amount }, 0, false).replace(/^<tr[^>]*>/, '');
        c.unpaidHtml = `<tr class="vsizer" aria-hidden="true">${cells}`;
      }
    }
    return c.unpaidHtml;
  }
  const ops = session.operations;
  if (!ops.length) return '';
  if (c.own == null) {
    c.own = columnModel(session)
      .map((col) => {
        const len = (op) => {
          const raw = op.raw && op.raw[col.index] != null ? String(op.raw[col.index]) : '';
          if (col.role === 'label') return (raw || op.label).length;
          if (col.role === 'debit') return op.debit != null ? op.debit : -1;
          if (col.role === 'credit') return op.credit != null ? op.credit : -1;
          return raw.length;
        };
        const op = longest(ops, len);
        return opCell(op, col, op.debit == null);
      })
      .join('');
  }
  if (c.rec !== uiState.rec) {
    const inv = longestInvoiceCell();
    const st = longestStatus();
    c.rec = uiState.rec;
    if (inv !== c.inv || st !== c.st || c.added === '') {
      c.inv = inv;
      c.st = st;
      c.added = inv
        ? `<td class="c-inv">${invoiceCell(inv)}</td><td class="c-gap"><span class="gap out">J−10</span></td><td class="c-st">${statusChip(st)}</td>`
        : '<td class="c-inv"></td><td class="c-gap"></td><td class="c-st"></td>';
    }
  }
  return `<tr class="vsizer" aria-hidden="true">${c.own}${c.added}</tr>`;
}

// The widths of the result's columns: the longest invoice cell, the longest status.
function invLen(r) {
  const inv = firstInvoice(r);
  if (!inv) return 12;
  const nums = r.pairs.length > 1 ? r.pairs.length * 12 : String(inv.num || 'sans n°').length + 13;
  return Math.max(inv.supplier.length, nums);
}
const stLen = (r) => (statusLook[r.status] ? statusLook[r.status].label.length : 0) + (r.manual || r.ruleId || r.group ? 8 : 0);
const longestInvoiceCell = longestResult(invLen);
const longestStatus = longestResult(stLen);

// ---- the page root and its parts -------------------------------------------------------------

let root = null; // the page's element inside #work
let rootTab = null;
let parts = {}; // last markup of each part
let last = { list: null, rec: null, selected: null, session: null, sort: null };

function skeleton(tab) {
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

// Parts are brought up to date in place, so that a count changed by a decision
// repaints that count alone; a filter chip or a popover is put in whole, its
// entry animation playing as when the part was written anew.
const entering = (el) => el.classList.contains('fchip') || el.classList.contains('pop');

function setPart(name, html) {
  if (parts[name] === html) return false;
  parts[name] = html;
  patchChildren(root.querySelector(`[data-part="${name}"]`), html, entering);
  return true;
}

/** Draws the session page into #work, or brings the drawn page up to date. */
export function renderSession(work) {
  const fresh = uiState.fresh;
  const tab = uiState.tab === 'unpaid' ? 'unpaid' : 'ops';
  if (!root || root.parentNode !== work || rootTab !== tab) {
    root = document.createElement('div');
    root.className = 'session-page';
    root.innerHTML = skeleton(tab);
    work.replaceChildren(root);
    rootTab = tab;
    parts = {};
    last = { list: null };
    bindRoot(root);
  }
  setPart('head', sessionHead(uiState.session));
  const kpisNew = setPart('kpis', kpiRow());
  fillKpis();
  setPart('tabs', tabsBar());
  if (tab === 'ops') {
    setPart('views', viewBar());
    setPart('chips', filterChips());
    setPart('win', windowAnchor());
    setPart('savebar', saveBar());
  }
  const search = root.querySelector('#search');
  if (search.value !== uiState.search && document.activeElement !== search) search.value = uiState.search;
  drawTable(tab, fresh);
  // A rewritten KPI row shows zeros, and a kept one the figures of the last count-up: either way
  // the counters must end on this answer's figures, even when no other number of the row moved
  // (a decision that changes the amount without invoice alone, a session opened again).
  const c = uiState.rec.counts;
  if (kpisNew || c.justifiedRate !== kpiStart.rate || c.badAmount !== kpiStart.bad) animateKpis();
  else noteKpis();
  if (prepared !== uiState.rec) {
    prepared = uiState.rec;
    setTimeout(() => prepareStep(uiState.rec, 0), 100);
  }
  // For the page's benchmark: when the page was drawn, and when that was painted.
  mark('tallimo:rendered');
  requestAnimationFrame(() => setTimeout(() => mark('tallimo:drawn')));
}

// The search texts of a new result are made in slices after it is shown, so that the first
// keystroke finds them ready and no slice holds the page for long.
let prepared = null;
function prepareStep(rec, from) {
  if (uiState.rec !== rec) return;
  const next = prepareSearch(from, 1000);
  if (next >= 0) setTimeout(() => prepareStep(rec, next), 0);
}

function drawTable(tab, fresh) {
  const list = tab === 'ops' ? sortedOps() : unpaidList();
  setPart('foot', tab === 'ops' ? opsFoot(list) : unpaidFoot());
  const sel = uiState.selected ? uiState.selected.id : null;
  const sameRows =
    !!last.list && !fresh && last.session === uiState.session && (last.list === list || (last.list.length === list.length && last.list.every((x, i) => x === list[i])));
  const same = sameRows && prevStatuses.size === 0 && last.rec === uiState.rec && last.selected === sel && last.sort === uiState.sort;
  last = { list, rec: uiState.rec, selected: sel, session: uiState.session, sort: uiState.sort };
  if (same && table.body && table.body.isConnected) return;

  const holder = root.querySelector('[data-part="table"]');
  table.list = list;
  if (!list.length) {
    parts.table = null;
    holder.innerHTML = tab === 'ops' ? OPS_EMPTY : UNPAID_EMPTY;
    table.wrap = table.body = null;
    return;
  }
  let head;
  if (tab === 'ops') {
    const cols = columnModel(uiState.session);
    table.cols = cols.length + 3;
    table.rowHtml = (op, pos, f) => opRow(op, pos, cols, f);
    head = opsHead(cols);
  } else {
    table.cols = 6;
    table.rowHtml = unpaidRow;
    head = UNPAID_HEAD;
  }
  // The sizer row sits in the head, so that the body holds only the rows and their spacers.
  head += sizerRow(tab);
  const created = parts.table !== 'grid' || !table.wrap || !table.wrap.isConnected;
  if (created) {
    holder.innerHTML = `<div class="table-wrap"><table class="grid"><thead></thead><tbody></tbody></table></div>`;
    parts.table = 'grid';
    table.wrap = holder.firstElementChild;
    table.body = table.wrap.querySelector('tbody');
    table.wrap.addEventListener('scroll', onScroll, { passive: true });
    table.measured = false;
    parts.thead = null;
  }
  if (parts.thead !== head) {
    parts.thead = head;
    table.wrap.querySelector('thead').innerHTML = head;
  }
  // A fresh list starts at its top; otherwise the scroll stays where the user left it. Setting
  // the scroll would force a layout here, so it waits for the next frame's (a new wrap is at
  // its top already).
  if (fresh) {
    table.toTop = !created;
    table.view = { first: 0, count: table.view.count };
  }
  const [from, to] = wantedRange(null);
  // The same rows with another result (a decision) or selection: most of them
  // are drawn as they were, and only those that changed are touched.
  drawRows(from, to, fresh, !created && sameRows && from === table.from && to === table.to);
  onScroll();
}

// ---- KPI figures -----------------------------------------------------------------------------

// A count-up started while another one runs on the same element replaces it, so that the older
// one's frames never write its stale target after the newer one ended.
const counting = new WeakMap();

function countUp(el, from, to, format) {
  if (!el) return;
  const run = {};
  counting.set(el, run);
  if (reducedMotion() || from === to) {
    el.textContent = format(to);
    return;
  }
  el.textContent = format(from);
  const start = performance.now();
  const step = (now) => {
    if (counting.get(el) !== run) return;
    const p = Math.min(1, (now - start) / 700);
    const e = 1 - Math.pow(1 - p, 3);
    el.textContent = format(from + (to - from) * e);
    if (p < 1) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

function noteKpis() {
  const c = uiState.rec.counts;
  kpiStart.rate = c.justifiedRate;
  kpiStart.bad = c.badAmount;
}

export function animateKpis() {
  const c = uiState.rec.counts;
  countUp(document.getElementById('kRate'), kpiStart.rate, c.justifiedRate, (x) => `${Math.round(x)} %`);
  countUp(document.getElementById('kBad'), kpiStart.bad, c.badAmount, money);
  const ring = document.getElementById('ringFg');
  if (ring) {
    const target = String(C * (1 - c.justifiedRate / 100));
    if (reducedMotion()) {
      ring.style.strokeDashoffset = target;
    } else {
      // From the previous figure, two frames later, so that the ring's transition sweeps.
      ring.style.strokeDashoffset = String(C * (1 - kpiStart.rate / 100));
      requestAnimationFrame(() => requestAnimationFrame(() => (ring.style.strokeDashoffset = target)));
    }
  }
  noteKpis();
}

// ---- actions ---------------------------------------------------------------------------------

/** Selects a row (a second click on it clears the selection) and shows it. */
export function selectRow(kind, id) {
  // A row clicked while it shows whole stays where it is. Asked before the redraw, the question
  // reads the layout already painted; asked after it, it would lay the redrawn page out at once,
  // within the click, instead of in the frame that paints it.
  const whole = rowShowsWhole(id);
  uiState.selected = uiState.selected && uiState.selected.id === id ? null : { kind, id };
  uiState.pop = null;
  render();
  if (uiState.selected && !whole) revealRow(id);
}

// The settings that produced the shown result, and how many re-runs are on their way: a
// rejected re-run must not leave the session holding a window that was never applied.
let applied = null;
let pending = 0;
export async function stepWindow(field, d) {
  const session = uiState.session;
  // A session the page is leaving (another one is being opened) takes no new settings: they
  // would reach the back end after the other one is open.
  if (!session || leavingSession(session.id)) return;
  if (pending === 0) applied = session.settings;
  const settings = { ...session.settings };
  const max = field === 'before' ? 5 : 10;
  settings[field] = Math.max(0, Math.min(max, settings[field] + d));
  session.settings = settings;
  pending++;
  const rec = await guard(api.rerun({ before: settings.before, after: settings.after, tolerance: settings.tolerance, useRules: settings.useRules }, since(), session.id));
  pending--;
  if (uiState.session !== session) return;
  if (rec) {
    applied = settings;
    installRec(rec);
  } else if (pending === 0 && applied) {
    session.settings = applied;
  }
  render();
}

// Saves the open session's workbook where the user chooses. Busy from the click until the
// answer is shown: a second click meanwhile would open a second chooser and write it twice.
const exporting = { busy: false };
export function exportWorkbook() {
  const session = uiState.session;
  if (!session) return;
  busyWhile(exporting, () => document.getElementById('exportBtn'), async () => {
    const path = await guard(dialog.save({ defaultPath: workbookName(session.statementName), filters: WORKBOOK_FILTERS }));
    if (path && (await guard(api.exportXlsx(path)))) toast('Fichier Excel enregistré.');
  });
}

function onKpi(btn) {
  uiState.selected = null;
  uiState.pop = null;
  if (btn.dataset.tab === 'unpaid') {
    uiState.tab = uiState.tab === 'unpaid' ? 'ops' : 'unpaid';
    uiState.fresh = true;
    render();
    return;
  }
  const st = btn.dataset.st;
  uiState.tab = 'ops';
  if (kpiPressed(st)) {
    applyView('v-all');
    return;
  }
  uiState.filters = [{ f: 'flow', v: 'debit' }, { f: 'status', v: [st] }];
  uiState.activeView = null;
  uiState.fresh = true;
  render();
}

function onClick(e) {
  const t = e.target;
  const hit = (sel) => t.closest(sel);
  let el;
  if ((el = hit('#winBtn'))) {
    e.stopPropagation();
    uiState.pop = uiState.pop && uiState.pop.type === 'window' ? null : { type: 'window' };
    render();
  } else if ((el = hit('.pop [data-step]'))) {
    e.stopPropagation();
    stepWindow(el.dataset.step, Number(el.dataset.d));
  } else if (handleViewsClick(e)) {
    // handled by the views and filter controls
  } else if (hit('.pop')) {
    e.stopPropagation();
  } else if ((el = hit('.ptab'))) {
    uiState.tab = el.dataset.tab;
    uiState.selected = null;
    uiState.pop = null;
    uiState.fresh = true;
    render();
  } else if ((el = hit('.kpi'))) {
    onKpi(el);
  } else if (hit('#importBtn')) {
    openImport();
  } else if (hit('#exportBtn')) {
    exportWorkbook();
  } else if ((el = hit('.grid th[data-sort]'))) {
    const key = el.dataset.sort;
    uiState.sort = { key, dir: uiState.sort.key === key ? -uiState.sort.dir : 1 };
    render();
  } else if ((el = hit('.grid tbody tr[data-id]'))) {
    selectRow(uiState.tab === 'ops' ? 'op' : 'inv', el.dataset.id);
  } else if (hit('#emptyReset')) {
    uiState.search = '';
    applyView('v-all');
  }
}

function onInput(e) {
  if (e.target.id !== 'search') return;
  uiState.search = e.target.value;
  render();
}

function bindRoot(el) {
  el.addEventListener('click', onClick);
  el.addEventListener('input', onInput);
  el.addEventListener('change', handleViewsChange);
  el.addEventListener('keydown', handleViewsKey);
  el.addEventListener('submit', handleViewsSubmit);
}

// Clicks outside any popover and its anchor close the open popover.
if (typeof document !== 'undefined') {
  document.addEventListener('click', (e) => {
    if (!uiState.pop) return;
    if (e.target.closest && (e.target.closest('.pop') || e.target.closest('.anchor'))) return;
    uiState.pop = null;
    render();
  });
  window.addEventListener('scroll', onScroll, { passive: true });
  document.getElementById('work')?.addEventListener('scroll', onScroll, { passive: true });
  window.addEventListener('resize', onScroll, { passive: true });
}

