// The one view state of the page, the lookups derived from the open session
// and its result, and the values computed from them. Pure: no DOM.
import { clone } from './format.js';
import { inSlices } from './slices.js';
import { LookupOnDemand } from './lookup.js';

/** Views that every user has; their filter objects list keys in the order the
 * back end writes saved ones (alphabetical), so comparisons as JSON text hold. */
export const builtinViews = [
  { id: 'v-all', name: 'Tous les débits', filters: [{ f: 'flow', v: 'debit' }], sort: { key: 'date', dir: 1 } },
  {
    id: 'v-todo',
    name: 'À traiter',
    filters: [{ f: 'flow', v: 'debit' }, { f: 'status', v: ['warn', 'bad'] }],
    sort: { key: 'status', dir: 1 },
  },
  {
    id: 'v-big',
    name: 'Montants ≥ 1 000 €',
    filters: [{ f: 'flow', v: 'debit' }, { f: 'amount', op: '>=', v: 1000 }],
    sort: { key: 'amount', dir: -1 },
  },
  { id: 'v-card', name: 'Paiements carte', filters: [{ f: 'kind', v: ['Carte'] }], sort: { key: 'date', dir: 1 } },
  { id: 'v-in', name: 'Encaissements', filters: [{ f: 'flow', v: 'credit' }], sort: { key: 'date', dir: 1 } },
].map((v) => ({ ...v, updatedAt: '', deleted: false, builtin: true }));

/** The default view's filters and sort, fresh copies each call. */
export function defaultFilters() {
  return clone(builtinViews[0].filters);
}
export function defaultSort() {
  return { key: 'date', dir: 1 };
}

export const uiState = {
  page: 'session',
  info: null,
  sessions: [],
  session: null,
  rec: null,
  rules: [],
  views: [],
  activeView: 'v-all',
  filters: defaultFilters(),
  sort: defaultSort(),
  search: '',
  tab: 'ops',
  selected: null,
  pop: null,
  fresh: true,
  collapsed: false,
};

// Lookups by id, so that no table ever searches a list, each read as a Map. Kept as the same
// objects for the life of the page: importers hold them directly.
export const operationsById = new LookupOnDemand();
export const invoicesById = new Map();
export const resultsByOp = new Map();

/** Makes the operations' lookup in slices of a few milliseconds, then runs `then`. The whole
 * lookup of 100 000 operations took some 50 ms, and fixed slices of 20 000 held the page for
 * up to 44 ms on a slow machine, as the maps grew: no slice of time holds it for long. */
export function readyOperations(then) {
  inSlices(() => operationsById.ready(LOOKUP_STEP), then);
}
// Records gone over per step: each of the lookup's passes adds a sixteenth of those it goes over.
const LOOKUP_STEP = 2000;
/** Status of each operation before the last setRec; the session page's render
 * empties it after drawing, so a changed row flashes once. */
export const prevStatuses = new Map();
/** Where the next KPI count-up starts. */
export const kpiStart = { rate: 0, bad: 0 };

/** Installs an opened session and rebuilds its id maps. */
export function setSession(session) {
  uiState.session = session;
  operationsById.defer(session?.operations ?? []);
  invoicesById.clear();
  for (const inv of session?.invoices ?? []) invoicesById.set(inv.id, inv);
}

/** Installs a match result: a whole one, or what changed since the one shown (an answer with
 * `since`, see `since()`). Unless the result is fresh, the rows whose status changed flash at
 * the next render: prevStatuses then holds the former status of each of them. A decision changes
 * a few results out of thousands, so the lookup is updated in place rather than rebuilt.
 * Answers false, changing nothing, for a change made on another result than the one shown. */
export function setRec(rec, fresh = false) {
  if (rec && 'since' in rec) return applyChange(rec);
  const results = rec?.results ?? [];
  uiState.rec = rec;
  prevStatuses.clear();
  for (const r of results) {
    const was = resultsByOp.get(r.opId);
    if (!fresh && was !== undefined && was.status !== r.status) prevStatuses.set(r.opId, was.status);
    resultsByOp.set(r.opId, r);
  }
  // Results of the former answer that the new one does not have.
  if (resultsByOp.size !== results.length) {
    resultsByOp.clear();
    for (const r of results) resultsByOp.set(r.opId, r);
  }
  resultAt.clear();
  changes.length = 0;
  uiState.fresh = fresh;
  noteOpenRate();
  return true;
}

/** The open session's entry in the session list takes the rate of the result shown, so that the
 * recent list and the KPI show one figure from the same redraw on. */
export function noteOpenRate() {
  const id = uiState.session?.id;
  const counts = uiState.rec?.counts;
  if (!id || !counts) return;
  const entry = uiState.sessions.find((s) => s.id === id);
  if (entry) entry.justifiedRate = counts.justifiedRate;
}

/** The serial of the result shown, which the commands answering a result take as `since`: the
 * back end then answers only what changed since, instead of the whole result again. */
export const since = () => uiState.rec?.serial;

// Where each operation's result stands in the shown result's list, made for a change of many
// results (a rule that moves thousands of them). A decision changes a few: each is found in the
// list by identity (resultsByOp holds the list's very objects), a scan the engine makes in a
// fraction of a millisecond, where indexing a hundred thousand results held the page some 70 ms.
const resultAt = new Map();
/** From this many results changed at once, an index of every id beats finding each by a scan. */
export const INDEXED_FROM = 64;

function positionOf(results, opId) {
  if (resultAt.size) return resultAt.get(opId);
  const i = results.indexOf(resultsByOp.get(opId));
  return i < 0 ? undefined : i;
}

// The changes applied since the last whole result, each {from, to, changed}: the result it was
// made on, the one it made, and each result it replaced ({opId, was, now}). Kept for a few, since
// a decision may take two answers before the page is drawn again ("Lier ici" on an invoice
// another debit holds).
const changes = [];
const KEPT_CHANGES = 8;

/** What changed from `rec` to the shown result: each result replaced since, with the one `rec`
 * had and the one shown ({opId, was, now}); null when `rec` is not a result the changes kept
 * lead from. What was worked out from `rec` (counts, lists) is brought up to date from these few
 * instead of from every operation. */
export function changesSince(rec) {
  if (rec == null) return null;
  if (rec === uiState.rec) return [];
  const i = changes.findIndex((c) => c.from === rec);
  if (i < 0 || changes[changes.length - 1].to !== uiState.rec) return null;
  if (i === changes.length - 1) return changes[i].changed;
  const merged = new Map();
  for (const c of changes.slice(i)) {
    for (const x of c.changed) {
      const first = merged.get(x.opId);
      merged.set(x.opId, { opId: x.opId, was: first ? first.was : x.was, now: x.now });
    }
  }
  return [...merged.values()];
}

// A result made of the one shown and what changed since: a new object, so that whatever was
// drawn from the former one is drawn again. Its lists are the former one's, changed where they
// stand (a copy of a hundred thousand results at each decision would be garbage the page's
// engine keeps until its next full collection): a former result is only ever read for its
// identity and for the changes kept (changesSince).
function applyChange(change) {
  const rec = uiState.rec;
  if (!rec || rec.serial !== change.since) return false;
  const results = rec.results;
  if (!resultAt.size && change.results.length >= INDEXED_FROM) results.forEach((r, i) => resultAt.set(r.opId, i));
  const changed = [];
  prevStatuses.clear();
  for (const r of change.results) {
    const i = positionOf(results, r.opId);
    if (i === undefined) continue;
    const was = results[i];
    if (was.status !== r.status) prevStatuses.set(r.opId, was.status);
    results[i] = r;
    resultsByOp.set(r.opId, r);
    changed.push({ opId: r.opId, was, now: r });
  }
  // The invoices taken are an object of tens of thousands of keys: changed where it is.
  const taken = rec.taken;
  for (const inv of change.untaken) delete taken[inv];
  Object.assign(taken, change.taken);
  uiState.rec = { results, unpaid: change.unpaid, taken, counts: change.counts, serial: change.serial, sessionId: rec.sessionId };
  changes.push({ from: rec, to: uiState.rec, changed });
  if (changes.length > KEPT_CHANGES) changes.shift();
  uiState.fresh = false;
  noteOpenRate();
  return true;
}

const DEFAULT_SETTINGS = { before: 0, after: 4, tolerance: 0.01, useRules: true };

/** The matching settings in force: the open session's, else the stored default. */
export function currentSettings() {
  return uiState.session?.settings ?? uiState.info?.settings ?? { ...DEFAULT_SETTINGS };
}
