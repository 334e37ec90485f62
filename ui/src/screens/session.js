// Session page: the head, the KPI row and the panel with the operations and unpaid tables.
// It updates #work in place (only the parts whose markup changed, and only the table rows near
// the visible part), so that a keystroke stays cheap on a statement of 10 000 operations.
import { patchChildren } from '../patch.js';
import { normText } from '../format.js';
import { uiState, invoicesById, prevStatuses, kpiStart, since } from '../state.js';
import { sortedOps, columnModel, prepareSearch, amountNeedle, amountMatches } from '../filters.js';
import { api, leavingSession } from '../api.js';
import { render, guard, toast, mark, setText, installRec, busyWhile } from '../cycle.js';
import { dialog } from '../host.js';
import { workbookName, WORKBOOK_FILTERS } from './pages-model.js';
import { viewBar, filterChips, saveBar, handleViewsClick, handleViewsChange, handleViewsKey, handleViewsSubmit, applyView } from './views.js';
import { openImport } from './import.js';
import {
  sessionHead, kpiPressed, kpiRow, kpiFigures, tabsBar, windowAnchor, skeleton, opRow, unpaidRow,
  opsHead, UNPAID_HEAD, opsFoot, unpaidFoot, OPS_EMPTY, UNPAID_EMPTY,
} from './session/markup.js';
import { animateKpis, noteKpis } from './session/count-up.js';
import { sizerRow } from './session/column-sizer.js';

function fillKpis() {
  const texts = kpiFigures(uiState.rec.counts);
  for (const el of root.querySelectorAll('.kpis [data-k]')) {
    setText(el, texts[el.dataset.k]);
  }
}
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


// ---- the page root and its parts -------------------------------------------------------------

let root = null; // the page's element inside #work
let rootTab = null;
let parts = {}; // last markup of each part
let last = { list: null, rec: null, selected: null, session: null, sort: null };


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
  setPart('head', sessionHead(uiState.session, exporting.busy));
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
