// The column sizer: one hidden row in the table's head holding the widest cell of every column, so
// that the columns keep their widths while only the rows in sight are drawn. Kept per session and
// per result, and brought up to date by a decision's changes instead of measured again.
import { uiState, invoicesById, changesSince } from '../../state.js';
import { columnModel } from '../../columns.js';
import { statusChip, statusLook } from '../../status.js';
import { firstInvoice } from '../../filters.js';
import { opCell, invoiceCell, unpaidRow } from './markup.js';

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
const sizerCache = { session: null, own: '', rec: null, added: '', inv: null, st: null, unpaid: null, unpaidHtml: '' };

// The longest of the shown result's results by a measure, kept through changes: how many results
// have each measure, and one of them, so that a decision moves the few it replaced from measure to
// measure instead of measuring a hundred thousand again. Counts, not the results themselves: a set
// of results per measure, filled at each opening, held the page some 60 ms at 100 000 lines.
function longestResult(measure) {
  let from = null;
  const groups = new Map(); // measure → {n: how many, one: one of them, or null once it was replaced}
  const move = (r, add) => {
    const m = measure(r);
    const g = groups.get(m);
    if (!add) {
      if (!g) return;
      g.n--;
      if (g.one === r) g.one = null;
    } else if (g) {
      g.n++;
      g.one ??= r;
    } else {
      groups.set(m, { n: 1, one: r });
    }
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
    for (const [m, g] of groups) if (g.n > 0 && m > top) top = m;
    if (top === -Infinity) return null;
    // The one kept was replaced by a decision: another of that measure, from the result.
    const g = groups.get(top);
    g.one ??= rec.results.find((r) => measure(r) === top) ?? null;
    return g.one;
  };
}

// The unpaid invoices' sizer: the longest supplier, number and amount among them.
function unpaidSizerRow(c) {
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

// The statement's own columns, each its longest cell: made once per session.
function ownCells(session) {
  const ops = session.operations;
  return columnModel(session)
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

// The result's columns, their longest invoice cell and status: made again when the result changes
// them.
function addedCells(c) {
  if (c.rec === uiState.rec) return;
  const inv = longestInvoiceCell();
  const st = longestStatus();
  c.rec = uiState.rec;
  if (inv === c.inv && st === c.st && c.added !== '') return;
  c.inv = inv;
  c.st = st;
  c.added = inv
    ? `<td class="c-inv">${invoiceCell(inv)}</td><td class="c-gap"><span class="gap out">J−10</span></td><td class="c-st">${statusChip(st)}</td>`
    : '<td class="c-inv"></td><td class="c-gap"></td><td class="c-st"></td>';
}

/** The hidden row that holds the widest cell of each column of the `kind` table ('ops' or 'unpaid'). */
export function sizerRow(kind) {
  const c = sizerCache;
  const session = uiState.session;
  if (c.session !== session) Object.assign(c, { session, own: null, rec: null, added: '', inv: null, st: null, unpaid: null });
  if (kind === 'unpaid') return unpaidSizerRow(c);
  if (!session.operations.length) return '';
  c.own ??= ownCells(session);
  addedCells(c);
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
