// The row window: a table that holds only the rows near its visible part. Two spacer rows stand
// for the others, so the scroll bar and positions are those of the whole list; rows are added and
// removed as the table scrolls, and a row can be brought into view whole.
import { patchChildren } from '../../patch.js';
import { paintedWithoutCompositing } from '../../cycle.js';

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
  cols: 0, // columns a spacer row spans
  head: null, // the head's last markup
  frameQueued: false, // a frame will follow the layout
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

// Rows drawn anew enter one after the other, but not where the page is painted without
// compositing: there they show at once, and an entry mark left on them (a class, a delay) would
// be taken off every row at the next redraw, a click on one of them, which WebKit then repaints
// all (1.03 Mpx at 1440x900 instead of the row's 0.06).
function rowsHtml(from, to, fresh) {
  const entering = fresh && !paintedWithoutCompositing();
  let html = '';
  for (let i = from; i < to; i++) html += table.rowHtml(table.list[i], i, entering);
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

/** After a redraw or a scroll, on the next frame: measures the rows once, reads what is in sight
 * and draws the rows that came into it. */
export function onScroll() {
  if (table.frameQueued) return;
  table.frameQueued = true;
  requestAnimationFrame(() => {
    table.frameQueued = false;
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
export function rowShowsWhole(id) {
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

/** Whether a table of rows is drawn on the page. */
export const tableShown = () => !!table.body && table.body.isConnected;

/** Shows `html` (the empty state) in `holder` instead of rows. */
export function showEmpty(holder, html) {
  table.list = [];
  holder.innerHTML = html;
  table.wrap = table.body = null;
}

/** Draws the rows of `list` near the visible part into `holder`, under `head`: the table is made
 * when `holder` has none; `fresh` starts the list at its top, its rows entering; `sameRows` (the
 * rows of the last drawing, in its order) brings the drawn rows up to date in place. */
export function showRows(holder, { list, cols, rowHtml, head }, fresh, sameRows) {
  table.list = list;
  table.cols = cols;
  table.rowHtml = rowHtml;
  const created = !table.wrap || !table.wrap.isConnected || table.wrap.parentNode !== holder;
  if (created) {
    holder.innerHTML = `<div class="table-wrap"><table class="grid"><thead></thead><tbody></tbody></table></div>`;
    table.wrap = holder.firstElementChild;
    table.body = table.wrap.querySelector('tbody');
    table.wrap.addEventListener('scroll', onScroll, { passive: true });
    table.measured = false;
    table.head = null;
  }
  if (table.head !== head) {
    table.head = head;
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
