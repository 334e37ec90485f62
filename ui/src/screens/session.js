// Session page: the head, the KPI row and the panel with the operations and unpaid tables; its
// rendering and the user's actions. bindRoot adds the listeners of each root it draws (clicks,
// the search's input, the views' bar); bindSessionPage, once at start, those that outlive the
// drawings (a click outside a popover, the scrolls and resizes). It updates #work in
// place (only the parts whose markup changed, and only the table rows near the visible part), so
// that a keystroke stays cheap on a statement of 10 000 operations. Its markup, row window, column
// sizer and count-up are in screens/session/.
import { patchChildren } from '../patch.js';
import { normText } from '../format.js';
import { uiState, invoicesById, prevStatuses, kpiStart, readyOperations } from '../state.js';
import { inSlices } from '../slices.js';
import { sortedOps, prepareSearch, amountNeedle, amountMatches } from '../shown-rows.js';
import { columnModel } from '../columns.js';
import { leavingSession } from '../api.js';
import { render, guard, toast, mark, setText, busyWhile, afterPaint, togglePop } from '../cycle.js';
import { installRec } from '../answers.js';
import { pressedOn } from '../sending.js';
import { dialog } from '../bridge.js';
import { workbookName, WORKBOOK_FILTERS } from './pages-model.js';
import { saveBar, handleViewsClick, handleViewsChange, handleViewsKey, handleViewsSubmit, applyView } from './views.js';
import { viewBar, filterChips } from './views/markup.js';
import { openImport } from './import.js';
import {
  sessionHead, kpiPressed, kpiRow, kpiFigures, tabsBar, windowAnchor, skeleton, opRow, unpaidRow,
  opsHead, UNPAID_HEAD, opsFoot, unpaidFoot, OPS_EMPTY, UNPAID_EMPTY,
} from './session/markup.js';
import { animateKpis, noteKpis } from './session/count-up.js';
import { sizerRow } from './session/column-sizer.js';
import { revealRow, rowShowsWhole, onScroll, tableShown, showEmpty, showRows } from './session/row-window.js';

// ---- the page's state ------------------------------------------------------------------------
// All the page keeps between two drawings (the model itself is uiState).
const page = {
  root: null, // the page's element inside #work
  tab: null, // the tab the root was drawn for
  parts: {}, // last markup of each part
  last: { list: null, rec: null, selected: null, session: null, sort: null }, // what the table was last drawn from
  prepared: null, // the result whose search texts are made
  applied: null, // the settings that produced the shown result
  pending: 0, // re-runs on their way
  exporting: { busy: false }, // a workbook is being saved
};

// ---- rendering -------------------------------------------------------------------------------

function fillKpis() {
  const texts = kpiFigures(uiState.rec.counts);
  for (const el of page.root.querySelectorAll('.kpis [data-k]')) {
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

// Parts are brought up to date in place, so that a count changed by a decision
// repaints that count alone; a filter chip or a popover is put in whole, its
// entry animation playing as when the part was written anew.
const entering = (el) => el.classList.contains('fchip') || el.classList.contains('pop');

function setPart(name, html) {
  if (page.parts[name] === html) return false;
  page.parts[name] = html;
  patchChildren(page.root.querySelector(`[data-part="${name}"]`), html, entering);
  return true;
}

/** Draws the session page into #work, or brings the drawn page up to date. */
export function renderSession(work) {
  const fresh = uiState.fresh;
  const tab = uiState.tab === 'unpaid' ? 'unpaid' : 'ops';
  if (!page.root || page.root.parentNode !== work || page.tab !== tab) {
    page.root = document.createElement('div');
    page.root.className = 'session-page';
    page.root.innerHTML = skeleton(tab);
    work.replaceChildren(page.root);
    page.tab = tab;
    page.parts = {};
    page.last = { list: null };
    bindRoot(page.root);
  }
  setPart('head', sessionHead(uiState.session, page.exporting.busy));
  const kpisNew = setPart('kpis', kpiRow());
  fillKpis();
  setPart('tabs', tabsBar());
  if (tab === 'ops') {
    setPart('views', viewBar());
    setPart('chips', filterChips());
    setPart('win', windowAnchor());
    setPart('savebar', saveBar());
  }
  const search = page.root.querySelector('#search');
  if (search.value !== uiState.search && document.activeElement !== search) search.value = uiState.search;
  drawTable(tab, fresh);
  // A rewritten KPI row shows zeros, and a kept one the figures of the last count-up: either way
  // the counters must end on this answer's figures, even when no other number of the row moved
  // (a decision that changes the amount without invoice alone, a session opened again).
  const c = uiState.rec.counts;
  if (kpisNew || c.justifiedRate !== kpiStart.rate || c.badAmount !== kpiStart.bad) animateKpis();
  else noteKpis();
  if (page.prepared !== uiState.rec) {
    page.prepared = uiState.rec;
    // What a first sheet or keystroke reads is made once the page is shown: the operations'
    // lookup, then the search texts.
    setTimeout(() => readyOperations(() => prepareSearchTexts(uiState.rec)), 100);
  }
  // For the page's benchmark: when the page was drawn, and when that was painted.
  mark('tallimo:rendered');
  afterPaint().then(() => mark('tallimo:drawn'));
}

// The search texts of a new result are made in slices after it is shown, so that the first
// keystroke finds them ready and no slice holds the page for long; a newer result stops them.
function prepareSearchTexts(rec) {
  let next = 0;
  inSlices(() => uiState.rec !== rec || (next = prepareSearch(next, SEARCH_STEP)) < 0);
}
const SEARCH_STEP = 100;

/** Brings the drawn rows of the session page up to date, and nothing else of the page: the first
 * frame of a decision's answer where the page is painted without compositing (the sheet's
 * `finish`). The next render draws the rest and leaves these rows as they are. */
export function renderSessionRows() {
  const tab = uiState.tab === 'unpaid' ? 'unpaid' : 'ops';
  if (uiState.page !== 'session' || !uiState.rec || !page.root?.isConnected || page.tab !== tab || !tableShown()) return;
  drawTable(tab, false, false);
  // The rows used up the flash marks, as a whole drawing does.
  prevStatuses.clear();
}

function drawTable(tab, fresh, withFoot = true) {
  const list = tab === 'ops' ? sortedOps() : unpaidList();
  if (withFoot) setPart('foot', tab === 'ops' ? opsFoot(list) : unpaidFoot());
  const sel = uiState.selected ? uiState.selected.id : null;
  const sameRows =
    !!page.last.list && !fresh && page.last.session === uiState.session && (page.last.list === list || (page.last.list.length === list.length && page.last.list.every((x, i) => x === list[i])));
  const same = sameRows && prevStatuses.size === 0 && page.last.rec === uiState.rec && page.last.selected === sel && page.last.sort === uiState.sort;
  page.last = { list, rec: uiState.rec, selected: sel, session: uiState.session, sort: uiState.sort };
  if (same && tableShown()) return;

  const holder = page.root.querySelector('[data-part="table"]');
  if (!list.length) {
    showEmpty(holder, tab === 'ops' ? OPS_EMPTY : UNPAID_EMPTY);
    return;
  }
  let rows;
  if (tab === 'ops') {
    const cols = columnModel(uiState.session);
    rows = { list, cols: cols.length + 3, rowHtml: (op, pos, f) => opRow(op, pos, cols, f), head: opsHead(cols) };
  } else {
    rows = { list, cols: 6, rowHtml: unpaidRow, head: UNPAID_HEAD };
  }
  // The sizer row sits in the head, so that the body holds only the rows and their spacers.
  rows.head += sizerRow(tab);
  showRows(holder, rows, fresh, sameRows);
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

// Steps the date window of the session shown and matches it again. The session holds the new
// settings at once, so that a second step goes on from them; a rejected re-run must not leave it
// holding a window that was never applied.
export async function stepWindow(field, d) {
  const session = uiState.session;
  // A session the page is leaving (another one is being opened) takes no new settings: they
  // would reach the back end after the other one is open, which refuses them.
  if (!session || leavingSession(session.id)) return;
  if (page.pending === 0) page.applied = session.settings;
  const settings = { ...session.settings };
  const max = field === 'before' ? 5 : 10;
  settings[field] = Math.max(0, Math.min(max, settings[field] + d));
  session.settings = settings;
  page.pending++;
  const rec = await guard(pressedOn(session).rerun({ before: settings.before, after: settings.after, tolerance: settings.tolerance, useRules: settings.useRules }));
  page.pending--;
  if (rec) {
    page.applied = settings;
    installRec(rec);
  }
  // Once no step is on its way, the session shown holds the settings last applied: those of a
  // failed step are taken back, and an opening of the same session answered meanwhile, whose
  // record holds the settings it read before the step, takes the step's.
  const shown = uiState.session;
  if (page.pending === 0 && page.applied && shown?.id === session.id) shown.settings = page.applied;
  render();
}

// Saves the workbook of the session shown, under the name the chooser offers for it, where the
// user chooses. Busy from the click until the answer is shown: a second click meanwhile would
// open a second chooser and write it twice. The export names that session: when another one has
// been opened meanwhile, nothing is written and the refusal says so.
export function exportWorkbook() {
  const session = uiState.session;
  if (!session) return;
  const on = pressedOn(session);
  busyWhile(page.exporting, () => document.getElementById('exportBtn'), async () => {
    const path = await guard(dialog.save({ defaultPath: workbookName(session.statementName), filters: WORKBOOK_FILTERS }));
    if (path && (await guard(on.exportXlsx(path)))) toast('Fichier Excel enregistré.');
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
    togglePop('window');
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
function closePopover(e) {
  if (!uiState.pop) return;
  if (e.target.closest && (e.target.closest('.pop') || e.target.closest('.anchor'))) return;
  uiState.pop = null;
  render();
}

/** Wires the listeners that outlive the page's drawings: a click outside a popover closes it, and
 * the window's and work area's scrolls and resizes move the row window. Run once, at start. */
export function bindSessionPage() {
  document.addEventListener('click', closePopover);
  window.addEventListener('scroll', onScroll, { passive: true });
  document.getElementById('work')?.addEventListener('scroll', onScroll, { passive: true });
  window.addEventListener('resize', onScroll, { passive: true });
}
