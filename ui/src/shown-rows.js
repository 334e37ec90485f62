// The rows the session page shows: the row model of the open session and its search texts, the
// filters and the search applied to it, the sort, and the counts of a view or of a filter's
// option. Pure: it reads uiState and the id maps, never the DOM.
import { normText } from './format.js';
import { uiState, resultsByOp, operationsById, changesSince, INDEXED_FROM } from './state.js';
import { opAmount, firstInvoice, numNorm, compileFilter } from './filters.js';
import { columnModel } from './columns.js';
import { canonicalText } from './saved-views.js';

// Rows of the open session, one per operation in statement order, each with its result. A new
// result (a decision changes a few out of thousands) updates the rows in place. The search text
// depends on the first invoice, so it is made on the first search that needs it, kept on the row
// with the invoice it was made from (`made`, `madeFor`), and made again only when that invoice
// changes. Kept on the rows, made whole at the opening, rather than in two lists beside them: in a
// test of the page's engine, two lists grown to 100 000 entries spent 6-8 ms in one step, where
// they copied themselves whole as they grew.
let model = { session: null, rec: null, rows: [], at: new Map() };

function rowsOf() {
  const s = uiState.session;
  if (model.session !== s) {
    const row = (op) => ({ op, r: undefined, text: undefined, made: undefined, madeFor: null });
    model = { session: s, rec: null, rows: s.operations.map(row), at: new Map() };
  }
  if (model.rec === uiState.rec) return model.rows;
  const changed = changesSince(model.rec);
  if (changed) {
    for (const { opId, now } of changed) {
      const row = model.rows[rowIndex(s, opId, changed.length)];
      if (row) {
        row.r = now;
        row.text = undefined;
      }
    }
    model.rec = uiState.rec;
    return model.rows;
  }
  // The results are the debits' in statement order: each row takes the next one when it is its
  // own, without a lookup by id (some 25 ms at 100 000 lines); the lookup serves any other.
  const results = uiState.rec?.results ?? [];
  let next = 0;
  for (const row of model.rows) {
    const own = results[next];
    const r = own !== undefined && own.opId === row.op.id ? results[next++] : resultsByOp.get(row.op.id);
    if (row.r !== r) {
      row.r = r;
      row.text = undefined;
    }
  }
  model.rec = uiState.rec;
  return model.rows;
}

// Where an operation's row stands, for a change of a few results: found in the statement by
// identity (operationsById holds the statement's very objects), a scan the engine makes in a
// fraction of a millisecond. The index of every id is made only for a change of many (a rule that
// moves thousands of results): made at each opening, it held a page of 100 000 lines some 70 ms.
function rowIndex(s, opId, changes) {
  if (!model.at.size && changes >= INDEXED_FROM) s.operations.forEach((op, i) => model.at.set(op.id, i));
  return model.at.size ? model.at.get(opId) : s.operations.indexOf(operationsById.get(opId));
}

function searchTextOf(row) {
  const inv = firstInvoice(row.r) || null;
  if (row.made === undefined || row.madeFor !== inv) {
    const op = row.op;
    const d = op.date || '';
    const dateNorm = d ? `${d.slice(8, 10)} ${d.slice(5, 7)} ${d.slice(0, 4)}` : '';
    row.made = `${op.label_norm} ${inv ? inv.supplier_norm : ''} ${inv ? numNorm(inv) : ''} ${dateNorm}`;
    row.madeFor = inv;
  }
  return row.made;
}

/** Makes the search texts of up to `count` rows from `from` on; the index to go on from, or -1
 * when every row has its text. Lets the page prepare the first search while the user reads. */
export function prepareSearch(from, count) {
  if (!uiState.session) return -1;
  const rows = rowsOf();
  const end = Math.min(rows.length, from + count);
  for (let i = from; i < end; i++) if (rows[i].text === undefined) rows[i].text = searchTextOf(rows[i]);
  return end < rows.length ? end : -1;
}

/** The search compacted for comparing with amounts: its blanks (a typed thousands separator, or
 * the page's own when a shown amount is pasted) removed; empty when the search holds none. */
export const amountNeedle = (search) => String(search).replace(/\s/g, '');

/** True when an amount matches a compacted search in its shortest form ("218,7") or as the page
 * shows it, with two decimals ("218,70"; "1 224,00" once compacted is "1224,00"). */
export function amountMatches(x, compact) {
  if (x == null || compact === '') return false;
  const n = Number(x);
  return String(x).replace('.', ',').includes(compact) || (Number.isFinite(n) && n.toFixed(2).replace('.', ',').includes(compact));
}

function searchTest(search) {
  const needle = normText(search);
  if (!needle) return null;
  const compact = amountNeedle(search);
  return (row) => {
    if (row.text === undefined) row.text = searchTextOf(row);
    return row.text.includes(needle) || amountMatches(row.op.debit != null ? row.op.debit : row.op.credit, compact);
  };
}

const compileAll = (filters) => (Array.isArray(filters) ? filters : []).map(compileFilter);
const passes = (tests, row) => {
  for (let t = 0; t < tests.length; t++) if (!tests[t](row.op, row.r)) return false;
  return true;
};

// The rows of `order` (indexes into the statement) that pass every filter and the search.
function filterRows(order, filters, search) {
  const rows = rowsOf();
  const tests = compileAll(filters);
  const find = searchTest(search || '');
  const out = [];
  for (const i of order) {
    const row = rows[i];
    if ((!find || find(row)) && passes(tests, row)) out.push(i);
  }
  return out;
}

// How many operations of the session pass every test (compiled filters), without listing them.
function countRows(tests) {
  let n = 0;
  for (const row of rowsOf()) if (passes(tests, row)) n++;
  return n;
}

// Statement order as indexes, kept while the statement's length stays.
let identity = [];
function identityOrder(n) {
  if (identity.length !== n) identity = Array.from({ length: n }, (_, i) => i);
  return identity;
}
const opsAt = (order) => {
  const ops = uiState.session.operations;
  return order.map((i) => ops[i]);
};

export function filterOps(filters, search) {
  const s = uiState.session;
  return s ? opsAt(filterRows(identityOrder(s.operations.length), filters, search)) : [];
}

const rank = { bad: 0, warn: 1, ok: 2, none: 3 };
const collator = new Intl.Collator('fr');
const numericCollator = new Intl.Collator('fr', { numeric: true });
const byDate = (a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0);

function comparator(key, session) {
  let k = key;
  let rawIndex = -1;
  const col = /^c(\d+)$/.exec(key);
  if (col) {
    const index = Number(col[1]);
    const c = columnModel(session).find((x) => x.index === index);
    if (c && c.role === 'date') k = 'date';
    else if (c && (c.role === 'debit' || c.role === 'credit' || c.role === 'amount')) k = 'amount';
    else {
      k = 'raw';
      rawIndex = c ? index : -1;
    }
  }
  switch (k) {
    case 'raw': {
      const raw = (op) => (rawIndex >= 0 && op.raw && op.raw[rawIndex] != null ? String(op.raw[rawIndex]) : '');
      return (a, b) => numericCollator.compare(raw(a), raw(b)) || a.row - b.row;
    }
    case 'date':
      return (a, b) => byDate(a, b) || a.row - b.row;
    case 'label':
      return (a, b) => collator.compare(a.clean || '', b.clean || '');
    case 'amount':
      return (a, b) => opAmount(a) - opAmount(b);
    case 'status': {
      const r = (op) => {
        const res = resultsByOp.get(op.id);
        return res ? (rank[res.status] ?? 9) : 9;
      };
      return (a, b) => r(a) - r(b) || byDate(a, b);
    }
    default:
      return () => 0;
  }
}

// The whole statement sorted once per (session, result, sort), as indexes: a stable sort of a
// subset keeps the order of the sorted whole, so each keystroke only filters this order.
let sortedCache = { session: null, rec: null, key: null, dir: 0, order: null };
function sortedAll(sort) {
  const s = uiState.session;
  const key = sort && typeof sort.key === 'string' ? sort.key : 'date';
  const dir = sort && sort.dir === -1 ? -1 : 1;
  const c = sortedCache;
  // Only the status order reads the result.
  const rec = key === 'status' ? uiState.rec : null;
  if (c.order && c.session === s && c.rec === rec && c.key === key && c.dir === dir) return c.order;
  const cmp = comparator(key, s);
  const ops = s.operations;
  const order = identityOrder(ops.length).slice().sort((a, b) => dir * cmp(ops[a], ops[b]));
  sortedCache = { session: s, rec, key, dir, order };
  return order;
}

// The last order shown, with what produced it: typing one more character into the search box
// only narrows it, so the next list is filtered from this one rather than from the whole statement.
let shownCache = { session: null, rec: null, shape: '', needle: '', compact: '', order: null, ops: null };

// Whether every result replaced since `rec` passes the filters as it did: the rows shown are
// then the same, in the same order (unless they are sorted by status).
function sameRowsSince(rec, filters, sort) {
  const changed = changesSince(rec);
  if (!changed || (sort && sort.key === 'status')) return false;
  const tests = compileAll(filters);
  for (const { opId, was, now } of changed) {
    const op = operationsById.get(opId);
    if (!op || passes(tests, { op, r: was }) !== passes(tests, { op, r: now })) return false;
  }
  return true;
}

/** The operations the page shows, in order; the same array while they stay the same. */
export function sortedOps() {
  const s = uiState.session;
  if (!s) return [];
  const needle = normText(uiState.search);
  const compact = amountNeedle(uiState.search || '');
  const shape = canonicalText([uiState.filters, uiState.sort]);
  const c = shownCache;
  const same = c.order && c.session === s && c.shape === shape && c.needle === needle && c.compact === compact;
  if (same && (c.rec === uiState.rec || (needle === '' && sameRowsSince(c.rec, uiState.filters, uiState.sort)))) {
    c.rec = uiState.rec;
    return c.ops;
  }
  const narrowing =
    c.order && c.session === s && c.rec === uiState.rec && c.shape === shape && c.needle !== '' && needle.includes(c.needle) && compact.includes(c.compact);
  const order = narrowing ? filterRows(c.order, [], uiState.search) : filterRows(sortedAll(uiState.sort), uiState.filters, uiState.search);
  shownCache = { session: s, rec: uiState.rec, shape, needle, compact, order, ops: opsAt(order) };
  return shownCache.ops;
}

// How many operations a view shows with an empty search, cached per session and result; after a
// change, each count moves by the results the change replaced.
let countCache = { session: null, rec: null, counts: new Map() };
export function viewCount(view) {
  const s = uiState.session;
  if (!s) return 0;
  const changed = countCache.session === s && countCache.rec !== uiState.rec ? changesSince(countCache.rec) : null;
  if (changed) {
    for (const entry of countCache.counts.values()) {
      for (const { opId, was, now } of changed) {
        const op = operationsById.get(opId);
        if (op) entry.n += passes(entry.tests, { op, r: now }) - passes(entry.tests, { op, r: was });
      }
    }
    countCache.rec = uiState.rec;
  }
  if (countCache.session !== s || countCache.rec !== uiState.rec) countCache = { session: s, rec: uiState.rec, counts: new Map() };
  const k = canonicalText(view.filters);
  let entry = countCache.counts.get(k);
  if (entry === undefined) {
    const tests = compileAll(view.filters);
    countCache.counts.set(k, (entry = { n: countRows(tests), tests }));
  }
  return entry.n;
}

// The number of operations of the session that a filter of one field holding one value passes.
export function optionCount(field, value) {
  const s = uiState.session;
  if (!s) return 0;
  return countRows(compileAll([{ f: field.key, v: field.multi ? [value] : value }]));
}
